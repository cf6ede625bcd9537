#include "os/qtloop/QtMainQueue.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeDisplayWakeLock.h"
#include "tests/fakes/FakePointerVisibility.h"
#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/viewer/app/ViewerDelegateStandIns.h"
#include "tests/viewer/renderer/GlEnvironment.h"
#include "viewer/app/ViewerAppDelegate.h"
#include "viewer/app/ViewerWindow.h"
#include "viewer/renderer/GlProbe.h"
#include "viewer/renderer/RendererWidget.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

// The renderer's context failing after the start-up probe passed, made to happen through the widget's test
// hook on the test's own X server with Mesa's software OpenGL: the viewer tries once on a new context, and
// when that fails as well it shows the graphics alert and ends as it does for a failed probe.

namespace kestrova {
namespace {

class GraphicsFailure : public ::testing::Test {
protected:
    void TearDown() override {
        RendererWidget::failNextContexts(0);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget)) {
                delete box;
            }
        }
    }

    std::shared_ptr<ViewerAppDelegate> launch() {
        auto delegate = parts_.make({"-preview", "paused"});
        EXPECT_EQ(delegate->launch(), std::nullopt); // the probe passes
        return delegate;
    }

    static QMessageBox* alert() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == QStringLiteral("graphicsAlert") && widget->isVisible()) {
                return qobject_cast<QMessageBox*>(widget);
            }
        }
        return nullptr;
    }

    static long linesWith(const test::LogCapture& log, const std::string& text) {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    test::ViewerDelegateStandIns parts_;
};

TEST_F(GraphicsFailure, AContextThatFailsOnceIsReplacedByANewOne) {
    test::LogCapture log;
    RendererWidget::failNextContexts(1);
    auto delegate = launch();
    RendererWidget& widget = *delegate->window()->renderer();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return linesWith(log, "trying once more on a new graphics context") == 1; }, 60000))
        << "no retry";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget.context() != nullptr && widget.failure().empty(); }, 60000))
        << widget.failure();
    QTest::qWait(300);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(delegate->endedByGraphics());
    EXPECT_TRUE(delegate->window()->isVisible());
}

TEST_F(GraphicsFailure, AFailureOnTheNewContextAsWellShowsTheGraphicsAlertAndEndsTheProgram) {
    test::LogCapture log;
    RendererWidget::failNextContexts(2);
    auto delegate = launch();
    ASSERT_TRUE(QTest::qWaitFor([] { return alert() != nullptr; }, 60000)) << "no alert";

    const QMessageBox* shown = alert();
    EXPECT_EQ(
        shown->text().toStdString(),
        "This Mac\u2019s graphics can\u2019t run Kestrova Viewer: the graphics context was refused (a test)");
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->icon(), QMessageBox::Critical);
    EXPECT_EQ(linesWith(log, "trying once more on a new graphics context"), 1);
    EXPECT_EQ(linesWith(log, "This Mac\u2019s graphics can\u2019t run Kestrova Viewer: "), 1);
    // As after a failed probe: only the alert shows, and the program is to end with status 1.
    EXPECT_FALSE(delegate->window()->isVisible());
    EXPECT_TRUE(delegate->endedByGraphics());
}

// A picture wider than the graphics can hold fails on every context: after the one retry, the alert.
TEST_F(GraphicsFailure, APictureTooWideForTheGraphicsEndsInTheAlertAfterOneRetry) {
    test::LogCapture log;
    auto delegate = launch();
    RendererWidget& widget = *delegate->window()->renderer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return widget.context() != nullptr; }, 60000));
    widget.renderer().setPendingConfig(StreamConfig{64 * 1024, 64, 1, StreamColour::native});
    ASSERT_TRUE(QTest::qWaitFor([] { return alert() != nullptr; }, 60000)) << "no alert";
    EXPECT_EQ(linesWith(log, "trying once more on a new graphics context"), 1);
    const std::string text = alert()->text().toStdString();
    EXPECT_TRUE(text.starts_with("This Mac’s graphics can’t run Kestrova Viewer: couldn’t make the "
                                 "picture texture of 65536x64 (the largest is "))
        << text;
    EXPECT_TRUE(delegate->endedByGraphics());
}

} // namespace
} // namespace kestrova

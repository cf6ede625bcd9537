#include "host/app/HostModel.h"
#include "host/app/SettingsView.h"
#include "host/app/StatusPanelView.h"
#include "host/app/ToolTipText.h"
#include "host/app/shell/QtTrayItem.h"
#include "host/app/shell/TrayLook.h"
#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"

#include <QCoreApplication>
#include <QTextDocument>

#include <gtest/gtest.h>

// Text a viewer chose (its name) never becomes markup, in a tooltip either: Qt would render "<b>" bold
// and fetch an "<img>", so every tooltip must read back as the characters the viewer sent.

namespace kestrova {
namespace {

// What Qt shows for a tooltip: rich text when the text looks like markup, else the text itself.
QString shownText(const QString& toolTip) {
    if (!Qt::mightBeRichText(toolTip)) {
        return toolTip;
    }
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

std::vector<QString> toolTipsOf(const QWidget& root) {
    std::vector<QString> found;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->toolTip().isEmpty()) {
            found.push_back(widget->toolTip());
        }
    }
    return found;
}

TEST(PlainToolTips, MarkupInAViewersNameReadsLiterallyInEveryToolTip) {
    const std::string shortName = "<b>x</b>";
    // Long enough to be cut short in the panel and the paired list, so the whole name is in a tooltip.
    const std::string longName = "<b>x</b><img src=/a><font color=red>Den iMac, window</font>";
    for (const std::string& name : {shortName, longName}) {
        SCOPED_TRACE(name);
        test::FakeHostPlatform platform;
        test::FakeConfirmer confirmer;
        test::FakeControllerPort controller;
        const std::vector<std::uint8_t> key(32, 7);
        controller.peers = {{key, name, 1.7e9}};
        HostModel model(HostModel::Services{platform, confirmer, &controller, nullptr}, std::nullopt);
        HostStatus status;
        status.viewer = name;
        status.viewerKey = key;
        model.show(status);

        // The tray's tooltip: as Qt's own tray shows it, and as a StatusNotifierItem host is handed it (it
        // shows the text as it is).
        const QString look = TrayLook::of(status).toolTip;
        EXPECT_EQ(QtTrayItem::toolTipFor(look, true), look);
        EXPECT_EQ(shownText(QtTrayItem::toolTipFor(look, false)), look);
        QtTrayItem tray;
        tray.setToolTip(look);
        EXPECT_EQ(tray.toolTip(), QtTrayItem::toolTipFor(look, QtTrayItem::statusNotifierHostPresent()));
        EXPECT_TRUE(look.contains(QString::fromStdString(name))) << look.toStdString();

        // Every tooltip of the panel and of the settings sections that list the viewer.
        StatusPanelView panel(model);
        std::vector<QString> tips = toolTipsOf(panel);
        for (const HostSection section : {HostSection::general, HostSection::iMacs}) {
            model.setSection(section);
            SettingsView view(model);
            view.refresh();
            const auto more = toolTipsOf(view);
            tips.insert(tips.end(), more.begin(), more.end());
        }
        if (name == longName) {
            EXPECT_GE(tips.size(), 2U) << "the cut-short name in the panel and in the paired list";
        }
        for (const QString& tip : tips) {
            EXPECT_TRUE(shownText(tip).contains(QString::fromStdString(name))) << tip.toStdString();
        }
    }
}

TEST(PlainToolTips, PlainTextKeepsItsSpacesAndAnEmptyTextStaysEmpty) {
    EXPECT_EQ(shownText(plainToolTip(QStringLiteral("a  b & <c>"))), QStringLiteral("a  b & <c>"));
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}

} // namespace
} // namespace kestrova

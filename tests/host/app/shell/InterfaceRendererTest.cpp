/*
 * Starts the built program in its rendering mode and judges it from outside, by its exit status,
 * its output lines and the PNG files it leaves. renderInto does the running for both tests, one
 * with a folder still to be made and one with a path that cannot become a folder.
 * InterfaceRenderer::shots supplies both the expected lines and the files to open, so a new shot
 * is covered without a change here.
 */
#include "host/app/shell/InterfaceRenderer.h"

#include "host/app/Palette.h"
#include "tests/support/TempFolder.h"

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include <gtest/gtest.h>

// The program itself, started with -renderInterface and no X display, as a person would run it.

namespace kestrova {
namespace {

struct ProgramRun {
    // Stays -1, which no exit code can be, when the program does not finish in time or crashes.
    int status = -1;
    QStringList lines;
};

ProgramRun renderInto(const std::filesystem::path& folder) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These would tie the run to the desktop the tests are started from, or force a Qt platform on
    // the program.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(KESTROVA_HOST_PROGRAM),
                  {QStringLiteral("-renderInterface"), QString::fromStdString(folder.string())});
    ProgramRun run;
    // After three minutes the program is killed and waited for again, so that QProcess is not
    // destroyed with its child still running.
    if (!program.waitForFinished(180000)) {
        program.kill();
        program.waitForFinished();
        return run;
    }
    run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    run.lines =
        QString::fromUtf8(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

QColor at(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

TEST(InterfaceRenderer, TheProgramWritesEveryShotAtTwiceItsSize) {
    test::TempFolder parent;
    const auto folder = parent / "not" / "there" / "yet";
    const ProgramRun run = renderInto(folder);
    ASSERT_EQ(run.status, 0) << run.lines.join(QLatin1Char('\n')).toStdString();

    QStringList expected;
    for (const auto& shot : InterfaceRenderer::shots) {
        expected << QStringLiteral("Saved ") +
                        QString::fromStdString((folder / (std::string(shot.name) + ".png")).string());
    }
    // Comparing whole lists also fixes the order of the lines and rules out extra ones.
    EXPECT_EQ(run.lines, expected);

    for (const auto& shot : InterfaceRenderer::shots) {
        SCOPED_TRACE(std::string(shot.name));
        const QImage image(QString::fromStdString((folder / (std::string(shot.name) + ".png")).string()));
        ASSERT_FALSE(image.isNull());
        if (shot.section) {
            EXPECT_EQ(image.size(),
                      QSize(2 * InterfaceRenderer::settingsWidth, 2 * InterfaceRenderer::settingsHeight));
            // The sidebar's fill, and the page's below the heading.
            EXPECT_EQ(at(image, 40, 1000), Palette::navy());
            // Positions count in the doubled pixels: x 1280 here is 640 in the interface's own
            // units.
            EXPECT_EQ(at(image, 2 * 640, 40), Palette::navyRaised());
        } else {
            // Shots without a section have a fixed width, 320 doubled, but their height is given
            // only a lower bound.
            EXPECT_EQ(image.width(), 640);
            EXPECT_GT(image.height(), 600);
            // The card's fill inside its corner, and the corner itself left clear.
            EXPECT_EQ(at(image, 80, 80), Palette::navyRaised());
            EXPECT_EQ(at(image, 0, 0).alpha(), 0);
        }
    }
}

TEST(InterfaceRenderer, AFolderThatCannotBeMadeEndsWithStatusOne) {
    test::TempFolder parent;
    // A plain file in the parent's place stops the folder from being made even for root, whom
    // permissions would not stop.
    std::ofstream(parent / "file") << "in the way";
    const ProgramRun run = renderInto(parent / "file" / "shots");
    EXPECT_EQ(run.status, 1);
    ASSERT_EQ(run.lines.size(), 1);
    EXPECT_TRUE(run.lines.front().startsWith(QStringLiteral("Could not render the interface: ")))
        << run.lines.front().toStdString();
}

} // namespace
} // namespace kestrova

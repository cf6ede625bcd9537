/*
 * Runs the built program with its display variables removed and checks the modes that end before a
 * window is needed. runProgram does this for both tests and points XDG_CONFIG_HOME at a temporary
 * folder, so the autostart entry being removed is the test's and not the user's. It returns the
 * exit status together with everything printed.
 */
#include "tests/support/TempFolder.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <fstream>

#include <gtest/gtest.h>

// The modes the program settles before it makes any window, run as a person would run them, with no X
// display.

namespace kestrova {
namespace {

struct Ended {
    // Left at -1 after a timeout or a crash, so neither can pass for an exit code.
    int status = -1;
    QString output;
};

Ended runProgram(const QStringList& arguments, const std::filesystem::path& configHome) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(configHome.string()));
    program.setProcessEnvironment(environment);
    // Both streams are read as one, so the tests hold whichever stream a message uses.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(KESTROVA_HOST_PROGRAM), arguments);
    Ended ended;
    if (!program.waitForFinished(120000)) {
        program.kill();
        program.waitForFinished();
        return ended;
    }
    ended.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ended.output = QString::fromUtf8(program.readAll());
    return ended;
}

TEST(HostProgramModes, RemoveLoginItemTurnsTheAutostartEntryOffWithoutAnyDisplay) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool entryBefore;
    };
    // A value after the switch makes no difference, and a missing entry is a success as well, so
    // removing twice does no harm.
    const Case cases[] = {
        {"bare, entry on", {QStringLiteral("-removeLoginItem")}, true},
        {"with a value, entry on", {QStringLiteral("-removeLoginItem"), QStringLiteral("YES")}, true},
        {"bare, entry off", {QStringLiteral("-removeLoginItem")}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder config;
        const auto entry = config / "autostart" / "com.tolvane.kestrova.desktop";
        if (c.entryBefore) {
            std::filesystem::create_directories(entry.parent_path());
            std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Kestrova\nExec=/opt/kestrova\n";
        }
        const Ended ended = runProgram(c.arguments, config.path());
        EXPECT_EQ(ended.status, 0) << ended.output.toStdString();
        EXPECT_FALSE(std::filesystem::exists(entry));
        // The complaint about a missing display contains this word, so its absence shows that the
        // mode ended before that check.
        EXPECT_FALSE(ended.output.contains(QStringLiteral("display"))) << ended.output.toStdString();
    }
}

TEST(HostProgramModes, ANormalStartWithoutAnXDisplaySaysSoAndFails) {
    test::TempFolder config;
    // Without a folder, -renderInterface counts as a normal start, so both runs must end in the
    // same message.
    for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("-renderInterface")}}) {
        const Ended ended = runProgram(arguments, config.path());
        EXPECT_EQ(ended.status, 1);
        // The whole output is compared: nothing else may be printed before the program gives up.
        EXPECT_EQ(ended.output, QStringLiteral("Kestrova needs an X11 display: DISPLAY is not set\n"));
    }
}

} // namespace
} // namespace kestrova

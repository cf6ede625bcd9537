/*
 * Runs StandardHostPlatform's static helpers over tables of input, then its desktop actions
 * against Qt's clipboard, Qt's URL handlers and a private message bus. The helpers take their
 * input as arguments or callbacks, so a row is complete in itself. For the actions,
 * OpenedAddresses routes addresses that Qt would open into a recorder, and a fake file manager on
 * the private bus plays the desktop's own. The bus has to run before the file manager registers on
 * it, and both before the platform is asked to reveal a file.
 */
#include "host/app/StandardHostPlatform.h"

#include "tests/fakes/FakeFileManager.h"
#include "tests/fakes/UrlRecorder.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QTest>
#include <map>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(StandardHostPlatform, OpensOnlyWebAddresses) {
    struct Case {
        const char* url;
        bool opened;
    };
    const Case cases[] = {
        {"https://kestrova.example/", true},
        {"http://kestrova.example/help?x=1", true},
        {"HTTPS://kestrova.example", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://kestrova.example/", false},
        {"https://", false},
        {"kestrova.example", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(StandardHostPlatform::webAddress(c.url).has_value(), c.opened);
    }
}

TEST(StandardHostPlatform, DescribesTheSystemFromOsRelease) {
    struct Case {
        const char* name;
        std::string osRelease;
        std::string kernel;
        std::string description;
    };
    const Case cases[] = {
        {"pretty name and kernel",
         "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0-18-amd64\n",
         "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64"},
        {"only a name, unquoted", "NAME=Fedora\n", "", "Fedora"},
        {"single quotes", "PRETTY_NAME='Arch Linux'\n", "6.7", "Arch Linux, kernel 6.7"},
        {"a key that only begins like it", "PRETTY_NAMES=x\nNAME=Real\n", "", "Real"},
        {"nothing readable", "", "", "Linux"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The trailing newline of the kernel text must not reach the result, and an empty kernel
        // drops the whole ", kernel" part: "NAME=Fedora" with no kernel gives just "Fedora". Keys
        // have to match in full, or PRETTY_NAMES=x would win over NAME=Real.
        EXPECT_EQ(StandardHostPlatform::describeSystem(c.osRelease, c.kernel), c.description);
    }
}

TEST(StandardHostPlatform, FindsASoundServer) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool socketExists;
        bool present;
    };
    // The last row sets socketExists although no variable is set: a lookup of any path would then
    // report a server, so without a runtime folder no socket may count.
    const Case cases[] = {
        {"a named server", {{"PULSE_SERVER", "unix:/tmp/pulse"}}, false, true},
        {"the runtime folder's socket", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, true, true},
        {"a runtime folder without a socket", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, false, false},
        {"nothing set", {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when the path callback is not called, which is why the path is compared only
        // when one was asked for.
        std::filesystem::path asked;
        const bool present = StandardHostPlatform::soundServerPresent(
            [&](const char* name) {
                const auto found = c.environment.find(name);
                // Answers like getenv, with null for an unset variable. The pointer stays good
                // because the row's map outlives the call.
                return found == c.environment.end() ? nullptr : found->second.c_str();
            },
            [&](const std::filesystem::path& path) {
                asked = path;
                return c.socketExists;
            });
        EXPECT_EQ(present, c.present);
        if (!asked.empty()) {
            EXPECT_EQ(asked, std::filesystem::path("/run/user/1000/pulse/native"));
        }
    }
}

TEST(StandardHostPlatform, CopiesToTheClipboard) {
    StandardHostPlatform platform;
    platform.setClipboardText(QStringLiteral("Kestrova 0.1.0 (build ?), unsigned\nPaired iMacs: "));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("Kestrova 0.1.0 (build ?), unsigned\nPaired iMacs: "));
    EXPECT_FALSE(platform.shareFile("/tmp/x.zip")) << "no sharing service on this desktop";
    EXPECT_FALSE(platform.screenCaptureAllowed()) << "the offscreen platform is not an X11 session";
}

// Takes over the opening of http, https and file addresses for one test.
class OpenedAddresses {
public:
    // Qt keeps these handlers for the whole process, so each one set here has to be taken away
    // again.
    OpenedAddresses() {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");
        }
    }
    // The body runs before the recorder member is destroyed, so Qt is not left holding a pointer
    // to a dead object.
    ~OpenedAddresses() {
        for (const char* scheme : {"http", "https", "file"}) {
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        }
    }
    test::UrlRecorder recorder;
};

TEST(StandardHostPlatform, OpensAWebAddressAndRefusesOthers) {
    OpenedAddresses addresses;
    StandardHostPlatform platform;
    // The file scheme is recorded too, so a wrongly opened file address would make the count below
    // 2 instead of 1.
    platform.openWebsite("file:///etc/passwd");
    platform.openWebsite("https://kestrova.example/help");
    ASSERT_EQ(addresses.recorder.opened.size(), 1u);
    EXPECT_EQ(addresses.recorder.opened[0], QUrl(QStringLiteral("https://kestrova.example/help")));
}

TEST(StandardHostPlatform, AsksTheFileManagerToShowTheArchive) {
    test::TempFolder folder;
    test::PrivateBus bus(folder.path());
    ASSERT_TRUE(bus.running());
    const QString address = QString::fromStdString(bus.address);
    test::FakeFileManager fileManager(address);
    ASSERT_TRUE(fileManager.registered);
    OpenedAddresses addresses;

    StandardHostPlatform platform(address);
    platform.revealInFileManager("/opt/Kestrova.app/resources/Kestrova Viewer.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fileManager.shown.isEmpty(); }, 5000));
    // The file manager is handed a URL, not a path: the space in the name arrives as %20.
    EXPECT_EQ(fileManager.shown,
              QStringList{QStringLiteral("file:///opt/Kestrova.app/resources/Kestrova%20Viewer.zip")});
    // Gives a fallback that comes late the time to show itself; checking at once could miss it.
    QTest::qWait(50);
    EXPECT_TRUE(addresses.recorder.opened.empty()) << "the file manager answered: no folder opened as well";
}

TEST(StandardHostPlatform, OpensTheFolderWhenNoFileManagerAnswers) {
    test::TempFolder folder;
    test::PrivateBus bus(folder.path());
    ASSERT_TRUE(bus.running());
    OpenedAddresses addresses;

    // The bus runs but nobody on it offers a file manager, so the call fails and the archive's
    // parent folder is opened instead of the archive itself.
    StandardHostPlatform platform(QString::fromStdString(bus.address));
    platform.revealInFileManager("/opt/Kestrova.app/resources/Kestrova Viewer.zip");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !addresses.recorder.opened.empty(); }, 5000));
    EXPECT_EQ(addresses.recorder.opened[0],
              QUrl::fromLocalFile(QStringLiteral("/opt/Kestrova.app/resources")));
}

} // namespace
} // namespace kestrova

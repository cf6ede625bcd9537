#include "core/pairing/PairingStore.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/CodeSignature.h"
#include "os/crypto/Crypto.h"
#include "os/keystore/KeyFileStore.h"
#include "os/process/SelfExecutable.h"
#include "os/settings/Settings.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHost.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <QDir>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>

#ifndef KESTROVA_VIEWER_PROGRAM
#error "KESTROVA_VIEWER_PROGRAM names the viewer program the test runs"
#endif

// The viewer program for real: started as its own process on an X server of the test's own, with Mesa's
// software OpenGL, against the whole host on loopback in the test's process. The two know each other from
// an earlier pairing, which the test leaves behind as the programs themselves would: the viewer's key file
// and settings, the host's paired list. What the viewer's X server shows is read back and compared with
// the picture the host captured. Every wait is a bounded poll; nothing is timed.

namespace kestrova {
namespace {

constexpr int screenWidth = 1280;
constexpr int screenHeight = 800; // 12.5 tile rows: the last row of tiles reaches past the picture

// Every pixel differs from its neighbours in each colour, so that any shift, swapped channel, filtering or
// colour conversion shows.
std::uint32_t sourceRgb(int x, int y) {
    const auto r = static_cast<std::uint32_t>((x * 7 + y) & 255);
    const auto g = static_cast<std::uint32_t>((y * 5 + x / 3) & 255);
    const auto b = static_cast<std::uint32_t>(((x + y * 3) / 2) & 255);
    return r << 16 | g << 8 | b;
}

std::shared_ptr<const PixelBuffer> sourcePicture(int width, int height) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = sourceRgb(x, y);
            std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
            p[3] = 0xFF;
        }
    }
    auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
    return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class ViewerStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = test::XvfbServer::start(screenWidth, screenHeight);
        ASSERT_TRUE(server_) << "Xvfb did not start";
        client_ = test::XClient::connect(server_->display());
        ASSERT_TRUE(client_);
        for (const char* place : {"config", "data", "state", "runtime", "host"}) {
            std::filesystem::create_directories(folder_ / place);
        }
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    }

    // What a first pairing leaves on the viewer's side, written with the viewer's own store: its identity
    // key file (for the program as it is signed) and the host in its settings' "pairedHosts". Returns the
    // viewer's public key.
    std::vector<std::uint8_t> pairViewerWith(const X25519PrivateKey& host) {
        const std::filesystem::path program = KESTROVA_VIEWER_PROGRAM;
        const auto signer = CodeSignature::Facts::of(SelfExecutable::appFolder(program), systemCrypto());
        KeyFileStore keys(folder_ / "data");
        const PairingStore::Identity identity =
            PairingStore::loadIdentity(keys, signer, std::string(BundleIdentifier::viewer) + ".pairing",
                                       "Kestrova Viewer pairing key", systemCrypto());
        EXPECT_TRUE(identity.persistent);
        Settings settings(folder_ / "config" / std::string(BundleIdentifier::viewer) / "settings.json",
                          Arguments(), [](std::string_view) {});
        PairingStore(identity.key, true, settings, "pairedHosts")
            .add(std::vector<std::uint8_t>(host.publicKey().begin(), host.publicKey().end()), "Studio");
        const X25519PrivateKey viewer(identity.key);
        return {viewer.publicKey().begin(), viewer.publicKey().end()};
    }

    std::unique_ptr<test::ChildProgram> startViewer(const std::vector<std::string>& arguments) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::map<std::string, std::string> environment{
            {"DISPLAY", server_->display()},
            {"HOME", folder_.path().string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"XDG_STATE_HOME", (folder_ / "state").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"GALLIUM_DRIVER", "llvmpipe"},
            {"MESA_LOADER_DRIVER_OVERRIDE", "llvmpipe"},
            // No session bus and no sound server: nothing of the test machine's own session is reached.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
            {"PULSE_SERVER", "unix:" + (folder_ / "no-sound").string()},
            // No leak check at the program's exit: Qt unloads Mesa's driver when it closes its display, and
            // the blocks the driver keeps for the life of the process are then reported as leaks of an
            // unknown module, which no suppression can name (the in-process tests keep the driver loaded
            // instead). The delegate's own leaks are checked by the in-process tests.
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
        };
        return test::ChildProgram::start(KESTROVA_VIEWER_PROGRAM, arguments, environment, output());
    }

    std::filesystem::path output() const { return folder_ / "viewer.log"; }

    // Pixels of the viewer's screen that differ from the source picture; -1 when it could not be read.
    long differingPixels() {
        const auto shown = client_->get(0, 0, screenWidth, screenHeight);
        if (!shown) {
            return -1;
        }
        shown_ = *shown;
        long differing = 0;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                differing +=
                    (*shown)[static_cast<std::size_t>(y) * screenWidth + x] == sourceRgb(x, y) ? 0 : 1;
            }
        }
        return differing;
    }

    // The viewer's screen as last read, kept for a person to look at: in the folder named by
    // KESTROVA_VIEWER_SHOTS, else in "viewer-shots" beside the test.
    void keepScreenshot(const char* name) const {
        QImage image(screenWidth, screenHeight, QImage::Format_RGB32);
        for (int y = 0; y < screenHeight; ++y) {
            std::copy_n(shown_.begin() + static_cast<std::ptrdiff_t>(y) * screenWidth, screenWidth,
                        reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
        }
        const char* folder = std::getenv("KESTROVA_VIEWER_SHOTS");
        const QString path = QString::fromUtf8(folder != nullptr ? folder : "viewer-shots");
        QDir().mkpath(path);
        EXPECT_TRUE(image.save(path + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")));
    }

    // The whole host, knowing the viewer from an earlier pairing, as the viewer knows it.
    std::unique_ptr<test::LoopbackHost> startHost() {
        test::LoopbackHost::Setup setup;
        setup.folder = folder_ / "host";
        const X25519PrivateKey hostIdentity = setup.identity;
        setup.pairedViewerKey = pairViewerWith(hostIdentity);
        setup.viewerWidth = screenWidth;
        setup.viewerHeight = screenHeight;
        return std::make_unique<test::LoopbackHost>(std::move(setup));
    }

    // Feeds the host the source picture until the viewer's screen shows it pixel for pixel and `also` holds,
    // or a generous limit passes; keeps the last screen read as `name`. The pixels that still differ (-1:
    // unread).
    long streamUntilExact(
        test::LoopbackHost& host, test::ChildProgram& viewer, const char* name,
        const std::function<bool()>& also = [] { return true; }) {
        long differing = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline && viewer.running()) {
            host.feed(sourcePicture);
            differing = differingPixels();
            if (differing == 0 && also()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!shown_.empty()) {
            keepScreenshot(name);
        }
        return differing;
    }

    std::string hostLines() const {
        std::string all;
        for (const std::string& line : log_.lines()) {
            all += line + "\n";
        }
        return all;
    }

    // A quit signal ends the program as its menu would: gracefully, with status 0.
    void expectGracefulQuit(test::ChildProgram& viewer) {
        const std::optional<int> status = viewer.stop(SIGTERM, std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value()) << readText(output());
        EXPECT_TRUE(WIFEXITED(*status)) << *status;
        EXPECT_EQ(WEXITSTATUS(*status), 0) << readText(output());
    }

    test::LogCapture log_;
    std::vector<std::uint32_t> shown_;
    test::TempFolder folder_;
    std::unique_ptr<test::XvfbServer> server_;
    std::optional<test::XClient> client_;
};

TEST_F(ViewerStreaming, APairedViewerShowsTheHostsPictureExactlyAfterTheRefines) {
    // The screen's own profile, which the viewer offers so that the host streams in the screen's colours.
    client_->setRootProperty("_ICC_PROFILE", test::displayProfileBytesDescribed(L"Desk Display"));
    const auto host = startHost();
    ASSERT_NE(host->port(), 0);

    auto viewer = startViewer({"-host", "127.0.0.1", "-port", std::to_string(host->port()), "-audio", "NO"});
    ASSERT_TRUE(viewer);
    const long differing = streamUntilExact(*host, *viewer, "streamed-picture");
    const std::string viewerLines = readText(output());
    ASSERT_EQ(differing, 0) << "viewer:\n" << viewerLines << "host:\n" << hostLines();

    EXPECT_NE(viewerLines.find("): requesting 1280x800 @1x\n"), std::string::npos) << viewerLines;
    EXPECT_NE(viewerLines.find(" uses Desk Display ("), std::string::npos) << viewerLines;
    // The identity the test left behind, not a new one.
    EXPECT_NE(viewerLines.find("Pairing: key from keychain item"), std::string::npos) << viewerLines;
    expectGracefulQuit(*viewer);
}

// Most X screens have no profile, and X shows their framebuffer values unconverted: the viewer offers sRGB
// for such a screen, the host gives its display that profile and captures its values as they are.
TEST_F(ViewerStreaming, AScreenWithoutAProfileIsOfferedAsSrgbAndStreamedAsItIs) {
    const auto host = startHost();
    ASSERT_NE(host->port(), 0);

    auto viewer = startViewer({"-host", "127.0.0.1", "-port", std::to_string(host->port()), "-audio", "NO"});
    ASSERT_TRUE(viewer);
    // The picture may be exact before the profile is in place (the stand-in capture converts nothing), so
    // streaming goes on until the stream is native as well.
    const auto native = [&] {
        return hostLines().find("Colour: streaming in the iMac's own profile\n") != std::string::npos;
    };
    const long differing = streamUntilExact(*host, *viewer, "streamed-picture-no-profile", native);
    const std::string viewerLines = readText(output());
    ASSERT_EQ(differing, 0) << "viewer:\n" << viewerLines << "host:\n" << hostLines();
    EXPECT_TRUE(native()) << hostLines();
    EXPECT_TRUE(host->capturesNatively()) << hostLines();
    EXPECT_NE(viewerLines.find(" uses sRGB built-in ("), std::string::npos) << viewerLines;
    EXPECT_NE(hostLines().find("Colour: the \"sRGB built-in\" profile ("), std::string::npos) << hostLines();
    expectGracefulQuit(*viewer);
}

} // namespace
} // namespace kestrova

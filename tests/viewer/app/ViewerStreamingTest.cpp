#include "tests/support/ChildProgram.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHost.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/ViewerProgramHome.h"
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
    }

    std::unique_ptr<test::ChildProgram> startViewer(const std::vector<std::string>& arguments) {
        return home_.startViewer(arguments, server_->display());
    }

    std::filesystem::path output() const { return home_.output(); }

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
                    (*shown)[static_cast<std::size_t>(y) * screenWidth + x] == test::streamedRgb(x, y) ? 0
                                                                                                       : 1;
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

    std::unique_ptr<test::LoopbackHost> startHost() { return home_.startHost(screenWidth, screenHeight); }

    // Feeds the host the source picture until the viewer's screen shows it pixel for pixel and `also` holds,
    // or a generous limit passes; keeps the last screen read as `name`. The pixels that still differ (-1:
    // unread).
    long streamUntilExact(
        test::LoopbackHost& host, test::ChildProgram& viewer, const char* name,
        const std::function<bool()>& also = [] { return true; }) {
        long differing = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        while (std::chrono::steady_clock::now() < deadline && viewer.running()) {
            host.feed([](int width, int height) { return test::streamedPicture(width, height); });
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
    test::ViewerProgramHome home_{KESTROVA_VIEWER_PROGRAM};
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

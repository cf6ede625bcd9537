#include "core/platform/Brand.h"
#include "os/crypto/Crypto.h"
#include "os/display/XcbMonitors.h"
#include "os/settings/Settings.h"
#include "tests/host/desktop/DesktopSession.h"
#include "tests/support/FreePort.h"
#include "tests/viewer/client/SessionViewer.h"

#include <QColor>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

// The real host program on a real desktop stack: Xvfb, openbox, a private session bus and, for the tray
// cases, xfce4-panel with its system tray. The pointer is moved and pressed as a user's would be, and
// screenshots of each step are kept beside the test (rendered/desktop-*.png).

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::DesktopSession;

// The status panel: 320 pixels wide and taller than the tray's hidden helper windows; the pairing
// question carries the same title.
const DesktopSession::Match panel{std::string(Brand::hostApp), 150, 320};
const DesktopSession::Match settingsWindow{std::string(Brand::name) + " Settings"};
const DesktopSession::Match pairingQuestion{std::string(Brand::hostApp), 60};

// The settings of a user who has seen the setup guide once, so it does not open by itself.
void guideSeen(const DesktopSession& session) {
    const auto folder = session.home() / "config" / "com.tolvane.kestrova";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << R"({"setupGuideShown": true})";
}

// Host and viewer know each other as after a pairing: the host's settings list the viewer's key, and the
// viewer's store the key of the host's identity, read from the key file the host makes at its start.
bool pairBeforehand(const DesktopSession& session, test::SessionViewer& viewer, test::ChildProgram& host) {
    const auto folder = session.home() / "data" / "com.tolvane.kestrova.pairing";
    std::vector<std::uint8_t> hostKey;
    for (int attempt = 0; attempt < 300 && hostKey.size() != 32 && host.running(); ++attempt) {
        std::this_thread::sleep_for(100ms);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::ifstream file(entry.path(), std::ios::binary);
            hostKey.assign(std::istreambuf_iterator<char>(file), {});
        }
    }
    if (hostKey.size() != 32) {
        return false;
    }
    Bytes32 privateKey{};
    std::copy(hostKey.begin(), hostKey.end(), privateKey.begin());
    viewer.store->add(systemCrypto().x25519PublicKey(privateKey), "Host");
    return true;
}

// Whether the viewer was made to show a pairing code within a generous limit.
bool codeShown(test::SessionViewer& viewer) {
    const auto asked = std::chrono::steady_clock::now();
    while (viewer.codesShown() == 0 && std::chrono::steady_clock::now() - asked < 30s) {
        std::this_thread::sleep_for(100ms);
    }
    return viewer.codesShown() > 0;
}

// Where the tray icon is: the pixels of the panel strip that changed when the host started.
std::optional<QRect> changedInStrip(const QImage& before, const QImage& after) {
    QRect changed;
    for (int y = 0; y < DesktopSession::panelHeight; ++y) {
        for (int x = 0; x < DesktopSession::width; ++x) {
            if (before.pixel(x, y) != after.pixel(x, y)) {
                changed = changed.united(QRect(x, y, 1, 1));
            }
        }
    }
    return changed.isEmpty() ? std::nullopt : std::optional(changed);
}

// The "Settings" button: the right one of the two buttons above "Quit", 16 pixels in from the card's edge.
QPoint settingsButton(const QRect& card) {
    return {card.right() - 16 - 70, card.bottom() - 58};
}

bool isNavy(QRgb pixel) {
    const QColor colour(pixel);
    return colour.blue() > colour.red() + 20 && colour.value() < 110;
}

TEST(DesktopStack, TheTrayIconOpensAPanelBesideItThatStaysPutAndTakesAHeldPress) {
    std::string why;
    auto session = DesktopSession::start(true, why);
    if (!session) {
        GTEST_SKIP() << why;
    }
    guideSeen(*session);
    const QImage bare = session->screenshot();
    auto host = session->launchHost("host-tray");
    ASSERT_NE(host, nullptr);

    // The icon appears in the tray.
    std::optional<QRect> icon;
    for (int attempt = 0; attempt < 150 && !icon; ++attempt) {
        std::this_thread::sleep_for(100ms);
        icon = changedInStrip(bare, session->screenshot());
    }
    ASSERT_TRUE(icon) << host->tail();
    std::this_thread::sleep_for(500ms);
    icon = changedInStrip(bare, session->screenshot());
    ASSERT_TRUE(icon);
    EXPECT_LE(icon->width(), 32);
    EXPECT_GT(icon->left(), DesktopSession::width / 2) << "the tray sits at the panel's right end";
    // Four times its size, to look at the icon on the panel's light grey.
    session->keep(session->screenshot()
                      .copy(DesktopSession::width - 100, 0, 100, 32)
                      .scaled(400, 128, Qt::IgnoreAspectRatio, Qt::FastTransformation),
                  "desktop-tray-icon");

    // Clicking it opens the panel beside it.
    session->click(icon->center());
    const auto opened = session->waitForWindow(panel, 10s);
    ASSERT_TRUE(opened) << host->tail();
    session->keep(session->screenshot(), "desktop-panel-open");
    EXPECT_GE(opened->top(), icon->bottom()) << "below the icon in a top panel";
    EXPECT_LE(opened->top() - icon->bottom(), 40);
    EXPECT_LE(opened->left(), icon->center().x());
    EXPECT_GE(opened->right() + 8, icon->center().x());

    // Five seconds of status ticks while the pointer wanders: the panel does not move.
    const auto start = std::chrono::steady_clock::now();
    int step = 0;
    while (std::chrono::steady_clock::now() - start < 5s) {
        session->movePointer(QPoint(100 + (step * 97) % 700, 200 + (step * 53) % 500));
        ++step;
        std::this_thread::sleep_for(250ms);
        const auto now = session->window(panel);
        ASSERT_TRUE(now) << "the panel closed by itself";
        EXPECT_EQ(now->topLeft(), opened->topLeft()) << "after " << step << " moves";
    }

    // A press on "Settings" held across ticks still opens the settings.
    const QPoint target = settingsButton(*session->window(panel));
    const QImage beforePress = session->screenshot();
    EXPECT_FALSE(isNavy(beforePress.pixel(target))) << "the point is on the button, not on the card";
    session->press(target);
    std::this_thread::sleep_for(2500ms);
    session->keep(session->screenshot(), "desktop-panel-pressed");
    session->release();
    const auto settings = session->waitForWindow(settingsWindow, 10s);
    ASSERT_TRUE(settings) << host->tail();
    EXPECT_TRUE(session->waitUntilGone(panel, 5s)) << "the panel makes way for the settings";

    // With the settings focused, a user who goes straight back to the icon opens the panel with one click
    // (the panel's own close is no click on the icon that a reopen guard should swallow), and closes it
    // with one more.
    EXPECT_TRUE(session->waitUntilActive(settingsWindow, 5s)) << "the settings have the focus";
    session->click(icon->center());
    const auto again = session->waitForWindow(panel, 5s);
    ASSERT_TRUE(again) << "the first click on the icon opened no panel\n" << host->tail();
    session->keep(session->screenshot(), "desktop-panel-again");
    std::this_thread::sleep_for(600ms);
    session->click(icon->center());
    EXPECT_TRUE(session->waitUntilGone(panel, 5s));

    EXPECT_EQ(host->stop(SIGTERM, 20s), std::optional<int>(0)) << host->tail();
}

TEST(DesktopStack, WithoutATrayASecondLaunchBringsThePanelWindowBack) {
    std::string why;
    auto session = DesktopSession::start(false, why);
    if (!session) {
        GTEST_SKIP() << why;
    }
    guideSeen(*session);
    // At a port of its own on loopback, where the viewer below goes straight to it.
    const std::uint16_t port = test::freeLoopbackPort();
    auto host = session->launchHost("host-no-tray", {"-port", std::to_string(port)});
    ASSERT_NE(host, nullptr);
    // After the wait for a tray, the panel is an ordinary window.
    const auto window = session->waitForWindow(panel, 30s);
    ASSERT_TRUE(window) << host->tail();
    EXPECT_TRUE(host->waitForLine(
        [](const std::string& line) { return line == "No system tray: the status panel opens as a window"; },
        1s));
    session->keep(session->screenshot(), "desktop-no-tray-window");

    // "Settings" opens the settings beside the panel's window, which stays.
    session->click(settingsButton(*window));
    ASSERT_TRUE(session->waitForWindow(settingsWindow, 10s))
        << window->x() << "," << window->y() << " " << window->width() << "x" << window->height() << "\n"
        << host->tail();
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(session->window(panel)) << "the panel's window stayed open";
    session->keep(session->screenshot(), "desktop-no-tray-settings");

    // The user closes both; closing the settings last brings the panel's window back by itself.
    session->keyInto(panel, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(panel, 5s));
    session->keyInto(settingsWindow, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(settingsWindow, 5s));
    EXPECT_TRUE(session->waitForWindow(panel, 5s)) << "closing the settings left no window";

    // Closed again by the user: a second launch brings it back and ends at once.
    session->keyInto(panel, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(panel, 5s));
    auto second = session->launchHost("host-second");
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->waitForLine(
        [](const std::string& line) { return line.find("already running") != std::string::npos; }, 20s))
        << second->tail();
    EXPECT_TRUE(session->waitForWindow(panel, 10s)) << host->tail();
    session->keep(session->screenshot(), "desktop-no-tray-second-launch");

    // An iMac that was never paired asks to pair: the panel's window stays beside the question.
    auto viewer = std::make_unique<test::SessionViewer>(session->home(), port);
    viewer->start();
    ASSERT_TRUE(codeShown(*viewer)) << host->tail();
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(session->window(panel)) << "the panel's window stayed open beside the question";
    session->keep(session->screenshot(), "desktop-no-tray-pairing");

    // The user closes the panel's window, and the iMac goes away before an answer: the question goes with
    // it, and the window comes back as after an answer.
    session->keyInto(panel, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(panel, 5s));
    ASSERT_TRUE(session->waitForWindow(pairingQuestion, 5s)) << host->tail();
    viewer->queue.sync([&] { viewer->client->stop(); });
    viewer.reset();
    EXPECT_TRUE(session->waitForWindow(panel, 10s)) << "the withdrawn question left no window\n"
                                                    << host->tail();
    session->keep(session->screenshot(), "desktop-no-tray-after-withdrawal");

    // Another iMac asks; the user closes the panel's window, then declines: the window comes back once the
    // question goes.
    std::filesystem::create_directories(session->home() / "second-imac");
    viewer = std::make_unique<test::SessionViewer>(session->home() / "second-imac", port);
    viewer->start();
    ASSERT_TRUE(codeShown(*viewer)) << host->tail();
    session->keyInto(panel, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(panel, 5s));
    ASSERT_TRUE(session->waitForWindow(pairingQuestion, 5s)) << host->tail();
    session->keyInto(pairingQuestion, "Escape");
    EXPECT_TRUE(session->waitForWindow(panel, 10s)) << "the question's end left no window\n" << host->tail();
    session->keep(session->screenshot(), "desktop-no-tray-after-pairing");

    // Closed once more: a third launch brings it back as the second did.
    session->keyInto(panel, "alt+F4");
    ASSERT_TRUE(session->waitUntilGone(panel, 5s));
    auto third = session->launchHost("host-third");
    ASSERT_NE(third, nullptr);
    EXPECT_TRUE(session->waitForWindow(panel, 20s)) << host->tail();

    EXPECT_EQ(host->stop(SIGTERM, 20s), std::optional<int>(0)) << host->tail();
}

TEST(DesktopStack, WithoutAPrimaryOutputTheWindowsOpenOnTheUsersScreenNotOnTheVirtualDisplay) {
    // Xvfb has one output, none primary, and no spare one: the viewer's display is a bare monitor right of
    // the user's screen, which the pointer cannot reach and which the server lists before the user's.
    std::string why;
    auto session = DesktopSession::start(false, why, DesktopSession::width);
    if (!session) {
        GTEST_SKIP() << why;
    }
    const std::uint16_t port = test::freeLoopbackPort();
    test::SessionViewer viewer(session->home(), port);
    {
        const auto folder = session->home() / "config" / "com.tolvane.kestrova";
        std::filesystem::create_directories(folder);
        Settings settings(folder / "settings.json", Arguments(), {});
        settings.set("setupGuideShown", true);
        settings.set("pairedViewers",
                     Settings::Value::array({{{"key", Settings::dataValue(viewer.store->publicKey())},
                                              {"name", "Desk"},
                                              {"date", Settings::dateValue(1.7e9)}}}));
    }
    auto host = session->launchHost("host-virtual-display", {"-port", std::to_string(port)});
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(pairBeforehand(*session, viewer, *host)) << host->tail();
    viewer.start();

    // The viewer's display is made while the host still waits for a tray, before the panel's window opens.
    const auto x = XcbConnection::open(session->display());
    ASSERT_TRUE(x);
    std::optional<DisplayInfo> virtualDisplay;
    for (int attempt = 0; attempt < 300 && !virtualDisplay; ++attempt) {
        std::this_thread::sleep_for(50ms);
        if (const auto displays = XcbMonitors::query(*x)) {
            const auto ours =
                std::find_if(displays->begin(), displays->end(), [](const DisplayInfo& display) {
                    return display.online && display.name.starts_with("Kestrova ");
                });
            if (ours != displays->end()) {
                virtualDisplay = *ours;
                EXPECT_EQ(ours, displays->begin()) << "the server lists the bare monitor first";
            }
        }
    }
    ASSERT_TRUE(virtualDisplay) << host->tail();
    EXPECT_EQ(virtualDisplay->bounds.x, DesktopSession::width);
    ASSERT_FALSE(session->window(panel)) << "the panel's window came before the virtual display";

    const QRect usersScreen(0, 0, DesktopSession::width, DesktopSession::height);
    const auto window = session->waitForWindow(panel, 30s);
    ASSERT_TRUE(window) << host->tail();
    EXPECT_TRUE(usersScreen.contains(*window))
        << "the panel's window is at " << window->x() << "," << window->y() << "\n"
        << host->tail();
    if (!usersScreen.contains(*window)) {
        // Out of the pointer's reach: a test's hand brings it back, so that the settings are checked too.
        session->moveWindow(panel, QPoint(100, 100));
    }
    std::this_thread::sleep_for(500ms);
    session->keep(session->screenshot(), "desktop-virtual-display-panel");

    session->click(settingsButton(*session->window(panel)));
    const auto settings = session->waitForWindow(settingsWindow, 10s);
    ASSERT_TRUE(settings) << host->tail();
    EXPECT_TRUE(usersScreen.contains(*settings))
        << "the settings are at " << settings->x() << "," << settings->y();
    std::this_thread::sleep_for(500ms);
    session->keep(session->screenshot(), "desktop-virtual-display-settings");

    EXPECT_EQ(host->stop(SIGTERM, 20s), std::optional<int>(0)) << host->tail();
}

TEST(DesktopStack, InAWaylandSessionTheHostSaysCaptureIsRefusedAndTheGuideSaysWhy) {
    std::string why;
    auto session = DesktopSession::start(false, why);
    if (!session) {
        GTEST_SKIP() << why;
    }
    guideSeen(*session);
    // An X client of a Wayland session (XWayland) is told the compositor's socket.
    auto host = session->launchHost("host-wayland", {}, {{"WAYLAND_DISPLAY", "wayland-0"}});
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->waitForLine(
        [](const std::string& line) {
            return line.starts_with("Kestrova build ") &&
                   line.ends_with(
                       "; Screen capture permission: refused (not an X11 session; Wayland cannot be "
                       "captured)");
        },
        20s))
        << host->tail();
    // The setup guide opens by itself, however often it was seen, at the step that explains.
    ASSERT_TRUE(session->waitForWindow(settingsWindow, 20s)) << host->tail();
    std::this_thread::sleep_for(1s);
    session->keep(session->screenshot(), "desktop-wayland-setup-guide");
    EXPECT_EQ(host->stop(SIGTERM, 20s), std::optional<int>(0)) << host->tail();
}

} // namespace
} // namespace kestrova

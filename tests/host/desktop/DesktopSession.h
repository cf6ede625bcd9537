#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <QImage>
#include <QRect>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// A small real desktop for the host program: Xvfb, a private session bus, the openbox window manager
// and, when asked, xfce4-panel along the top with its system tray (set up from a panel file of our own, so
// it asks nothing at its first start). Everything runs in a temporary home and goes with the object;
// the user's session, bus and settings are never touched. The pointer and the keyboard are driven
// with xdotool as a user's hands would.
class DesktopSession {
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;
    static constexpr int panelHeight = 30;

    // Nothing (and why) when a part is missing or does not come up. roomToGrow: pixels the screen may grow
    // by to the right (the server's framebuffer is that much wider than the screen it shows at first), as
    // a virtual display needs; the server has one output, none of them primary.
    static std::unique_ptr<DesktopSession> start(bool withTray, std::string& why, int roomToGrow = 0);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // Starts the host program in this session with the arguments and the variables given (an empty value
    // removes one), its output in a file of the home folder.
    std::unique_ptr<ChildProgram> launchHost(const std::string& name,
                                             const std::vector<std::string>& arguments = {},
                                             const std::map<std::string, std::string>& environment = {});

    // The screen as it is now.
    QImage screenshot();
    // Keeps a screenshot in the test's render folder.
    void keep(const QImage& image, const std::string& name) const;

    // Which mapped top-level window: its title exactly, at least so tall, and (when given) exactly so wide.
    struct Match {
        std::string title;
        int minimumHeight = 40;
        std::optional<int> width = std::nullopt;
    };
    struct Window {
        std::string id;
        QRect area; // root coordinates, without the window manager's frame
    };
    std::optional<Window> find(const Match& match);
    std::optional<QRect> window(const Match& match);
    std::optional<QRect> waitForWindow(const Match& match, std::chrono::milliseconds limit);
    bool waitUntilGone(const Match& match, std::chrono::milliseconds limit);
    // Whether the window manager gives the window the focus within the limit.
    bool waitUntilActive(const Match& match, std::chrono::milliseconds limit);

    void click(QPoint at);
    void press(QPoint at);
    void release();
    void movePointer(QPoint at);
    // Moves the window's top-left corner to a point of the root window, as the window manager would.
    void moveWindow(const Match& match, QPoint to);
    // Gives the window the focus through the window manager and types a key combination there.
    void keyInto(const Match& match, const std::string& keys);

    const std::map<std::string, std::string>& environment() const { return environment_; }
    const std::string& display() const { return server_->display(); }
    const std::filesystem::path& home() const { return home_.path(); }

private:
    DesktopSession() = default;
    std::string xdotool(const std::string& arguments);
    // Runs a command against this session's display; its standard output.
    std::string run(const std::string& commandLine);

    TempFolder home_;
    std::unique_ptr<XvfbServer> server_;
    std::optional<XClient> client_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<ChildProgram> bus_;
    std::unique_ptr<ChildProgram> windowManager_;
    std::unique_ptr<ChildProgram> panel_;
};

} // namespace kestrova::test

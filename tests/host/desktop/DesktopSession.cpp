/*
 * Builds a throwaway X desktop for one test and gives the test hands and eyes on it. The session
 * comes up in a fixed order, each part needing the one before: X server, its client connection,
 * the environment, the bus, the window manager and, if asked, the panel. The environment put
 * together on the way is what the started programs and the host run with. Screenshots go through
 * the session's own X connection, while windows, pointer and keys are handled by short-lived shell
 * commands whose text output is parsed. Those commands report failure as empty output, so window
 * lookups treat a failed command like a missing window, and the waiting methods simply try again
 * until their limit.
 */
#include "tests/host/desktop/DesktopSession.h"

#include "os/display/ModeTiming.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbRandrSnapshot.h"
#include "tests/support/ProgramEnvironment.h"

#include <QString>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <thread>

namespace kestrova::test {

namespace {

using namespace std::chrono_literals;

// One panel along the top: a stretching separator, then the system tray at the right end.
constexpr const char* panelConfiguration = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
)";

// The name goes unquoted into a shell command, so it must be a plain program name; exit status 0
// means the shell found it.
bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Shows the screen at width × height of a larger framebuffer, through the server's one output.
bool showAt(const XcbConnection& connection, int width, int height) {
    // The output and its CRTC are taken from this snapshot, so exactly one output is required;
    // with more, the choice would be ambiguous.
    const auto now = XcbRandrSnapshot::read(connection, XCB_ATOM_NONE);
    if (!now || now->outputs.size() != 1) {
        return false;
    }
    const auto& output = now->outputs[0];
    const auto mode =
        RandrRequests::createMode(connection, std::to_string(width) + "x" + std::to_string(height),
                                  ModeTiming::reducedBlanking(width, height, 60));
    // The order matters and the chain stops at the first failure: a CRTC can use only a mode its
    // output has, and the server refuses a screen size that no longer holds an active CRTC, so the
    // CRTC shrinks before the screen. The last two values are millimetres at 96 dpi: 1280 * 254 /
    // 960 gives 338 and 800 * 254 / 960 gives 211.
    return mode && RandrRequests::addOutputMode(connection, output.id, *mode) &&
           RandrRequests::setCrtc(connection, output.crtc, 0, 0, *mode, {output.id}) &&
           RandrRequests::setScreenSize(connection, width, height, width * 254 / 960, height * 254 / 960);
}

} // namespace

// On failure the half-built session is destroyed on return, which stops whatever had started; the
// reason is left in why, which is not touched on success.
std::unique_ptr<DesktopSession> DesktopSession::start(bool withTray, std::string& why, int roomToGrow) {
    // Checked before anything starts, so that a machine without these programs gets a reason
    // naming the missing one.
    for (const char* program : {"Xvfb", "dbus-daemon", "openbox", "xdotool", "xwininfo"}) {
        if (!onPath(program)) {
            why = std::string(program) + " is not installed";
            return nullptr;
        }
    }
    if (withTray && !onPath("xfce4-panel")) {
        why = "xfce4-panel is not installed";
        return nullptr;
    }
    std::unique_ptr<DesktopSession> session(new DesktopSession);
    // With roomToGrow 1280 the server starts at 2560x800, and showAt then brings the screen down
    // to 1280x800.
    session->server_ = XvfbServer::start(width + roomToGrow, height);
    if (!session->server_) {
        why = "Xvfb did not start";
        return nullptr;
    }
    session->client_ = XClient::connect(session->server_->display());
    if (!session->client_) {
        why = "the test could not reach its X server";
        return nullptr;
    }
    if (roomToGrow > 0 && !showAt(session->client_->connection(), width, height)) {
        why = "the X server's screen could not be set to its size";
        return nullptr;
    }
    const auto& home = session->home_.path();
    const std::string bus = "unix:path=" + (home / "runtime" / "bus").string();
    session->environment_ = homeEnvironment(home);
    // insert keeps a key that homeEnvironment has already set; these entries only add to it.
    session->environment_.insert({
        {"DISPLAY", session->server_->display()},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        {"WAYLAND_DISPLAY", ""},
        {"XDG_SESSION_TYPE", "x11"},
        {"SESSION_MANAGER", ""},
        {"QT_QPA_PLATFORM", ""},
        // Services the bus starts (the panel's settings store) read the panel file from this home.
        {"NO_AT_BRIDGE", "1"},
    });

    // With --nofork the daemon stays the child process itself, so stopping bus_ stops the bus.
    session->bus_ =
        ChildProgram::start("dbus-daemon", {"--session", "--address=" + bus, "--nofork", "--nopidfile"},
                            session->environment_, home / "bus.log");
    // Up to 500 waits of 10 ms, about 5 s, for the socket file: programs started before it exists
    // could not connect.
    for (int attempt = 0; attempt < 500 && !std::filesystem::exists(home / "runtime" / "bus"); ++attempt) {
        std::this_thread::sleep_for(10ms);
    }
    if (!session->bus_ || !std::filesystem::exists(home / "runtime" / "bus")) {
        why = "the private session bus did not start";
        return nullptr;
    }
    session->windowManager_ =
        ChildProgram::start("openbox", {"--sm-disable"}, session->environment_, home / "openbox.log");
    if (!session->windowManager_) {
        why = "openbox did not start";
        return nullptr;
    }
    // Nothing here tells when openbox manages windows, so it gets half a second before the first
    // window appears.
    std::this_thread::sleep_for(500ms);
    if (withTray) {
        const auto channel = home / "config" / "xfce4" / "xfconf" / "xfce-perchannel-xml";
        std::filesystem::create_directories(channel);
        // The temporary stream closes at the end of this statement, so the whole file is written
        // before the panel starts and its settings are read.
        std::ofstream(channel / "xfce4-panel.xml") << panelConfiguration;
        session->panel_ = ChildProgram::start("xfce4-panel", {}, session->environment_, home / "panel.log");
        bool shown = false;
        // Empty output means no visible panel window yet. With 200 tries and 100 ms between them,
        // this gives up after 20 s plus the time the searches take.
        for (int attempt = 0; attempt < 200 && session->panel_ && !shown; ++attempt) {
            shown = !session->xdotool("search --onlyvisible --class xfce4-panel").empty();
            std::this_thread::sleep_for(100ms);
        }
        if (!shown) {
            why = "xfce4-panel did not come up";
            return nullptr;
        }
        // The tray takes a moment after the panel's window is there.
        std::this_thread::sleep_for(1500ms);
    }
    return session;
}

// Once the body has run, the members go in reverse order of declaration: the X connection before
// its server, and the temporary home, which holds the logs and the bus socket, last.
DesktopSession::~DesktopSession() {
    // Clients first, then the window manager, the bus and the server.
    for (auto* program : {&panel_, &windowManager_, &bus_}) {
        // Null for a part that was not asked for or not reached when start gave up.
        if (*program) {
            (*program)->stop(SIGTERM, 5s);
            program->reset();
        }
    }
}

std::unique_ptr<ChildProgram> DesktopSession::launchHost(const std::string& name,
                                                         const std::vector<std::string>& arguments,
                                                         const std::map<std::string, std::string>& extra) {
    auto environment = environment_;
    // Assignment replaces what the session set: WAYLAND_DISPLAY is empty there and becomes
    // "wayland-0" when a test passes that. LSAN_OPTIONS is set afterwards and so cannot be
    // overridden this way.
    for (const auto& [key, value] : extra) {
        environment[key] = value;
    }
    // Qt's D-Bus connection and tray item keep a buffer and objects until the process ends; nothing of ours.
    std::ofstream(home() / "lsan.supp") << "leak:libdbus-1.so\nleak:libQt6DBus.so\n";
    environment["LSAN_OPTIONS"] = "suppressions=" + (home() / "lsan.supp").string();
    return ChildProgram::start(KESTROVA_HOST_PROGRAM, arguments, environment, home() / (name + ".log"));
}

// Covers the first 1280x800 pixels from the top left, not the room to grow at the right. A failed
// read gives a null image.
QImage DesktopSession::screenshot() {
    QImage image(width, height, QImage::Format_RGB32);
    const auto pixels = client_->get(0, 0, width, height);
    if (!pixels) {
        return {};
    }
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The pixels lie row by row without padding, so (3, 2) is at 2 * 1280 + 3 = 2563. The
            // top byte is forced to 0xff, as Format_RGB32 expects.
            line[x] = 0xff000000U | (*pixels)[static_cast<std::size_t>(y * width + x)];
        }
    }
    return image;
}

// The name comes without its ending; a later image of the same name replaces the earlier one.
void DesktopSession::keep(const QImage& image, const std::string& name) const {
    const std::filesystem::path folder = KESTROVA_RENDER_FOLDER;
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString((folder / (name + ".png")).string()));
}

std::string DesktopSession::xdotool(const std::string& arguments) {
    return run("xdotool " + arguments);
}

// The line is parsed by a shell, so callers do their own quoting. DISPLAY is set for this one
// command, leaving the test process's own environment alone. Error output and exit status are
// dropped.
std::string DesktopSession::run(const std::string& commandLine) {
    const std::string command = "DISPLAY=" + server_->display() + " " + commandLine + " 2>/dev/null";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // A line longer than the buffer arrives in pieces and is joined again; newlines are kept,
        // so callers cut them off.
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

// The title is used as a regular expression inside single quotes, so it must not contain one. Of
// several windows with that title, the first in xdotool's order that fits the size is returned.
std::optional<DesktopSession::Window> DesktopSession::find(const Match& match) {
    const std::string ids = xdotool("search --onlyvisible --name '^" + match.title + "$'");
    std::size_t start = 0;
    while (start < ids.size()) {
        // The last line may lack its newline, hence the clamp to the size. "12\n34\n" gives "12"
        // and "34", then start is 6, the size, and the loop ends.
        const std::size_t end = std::min(ids.find('\n', start), ids.size());
        const std::string id = ids.substr(start, end - start);
        start = end + 1;
        if (id.empty()) {
            continue;
        }
        // xwininfo, not xdotool: under a reparenting window manager xdotool counts the frame twice.
        const std::string info = run("xwininfo -id " + id);
        // Reads the number after a label: "Width: 320" gives 320, as atoi skips the blank. A
        // missing label gives -1, as when the window closed after the search.
        const auto number = [&](const std::string& key) {
            const auto at = info.find(key);
            return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
        };
        const QRect area(number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                         number("Height:"));
        // The -1 of an unread position fails here, but so does a window reaching past the left or
        // top edge of the screen.
        if (area.left() >= 0 && area.top() >= 0 && area.height() >= match.minimumHeight &&
            (!match.width || area.width() == *match.width)) {
            return Window{id, area};
        }
    }
    return std::nullopt;
}

std::optional<QRect> DesktopSession::window(const Match& match) {
    if (const auto found = find(match)) {
        return found->area;
    }
    return std::nullopt;
}

// Looks before checking the time, so even a limit of zero gets one look. The last pause and search
// can run slightly past the limit.
std::optional<QRect> DesktopSession::waitForWindow(const Match& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (auto found = window(match)) {
            return found;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// A window that is hidden or no longer fits the match's size counts as gone too.
bool DesktopSession::waitUntilGone(const Match& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (window(match)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Both ids are xdotool's decimal text, so they compare as strings once the newline is off. The
// window is looked up afresh each round, since it may appear only during the wait.
bool DesktopSession::waitUntilActive(const Match& match, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto found = find(match);
        std::string active = xdotool("getactivewindow");
        if (!active.empty() && active.back() == '\n') {
            active.pop_back();
        }
        if (found && found->id == active) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
}

// With --sync the command returns after the pointer has moved, so a button press that follows
// lands at the new point.
void DesktopSession::movePointer(QPoint at) {
    xdotool("mousemove --sync " + std::to_string(at.x()) + " " + std::to_string(at.y()));
}

void DesktopSession::click(QPoint at) {
    movePointer(at);
    xdotool("click 1");
}

// The button stays down after this returns, until release is called.
void DesktopSession::press(QPoint at) {
    movePointer(at);
    xdotool("mousedown 1");
}

void DesktopSession::release() {
    xdotool("mouseup 1");
}

// Does nothing when no window matches; a caller that depends on the move has to look the window up
// again.
void DesktopSession::moveWindow(const Match& match, QPoint to) {
    if (const auto found = find(match)) {
        xdotool("windowmove --sync " + found->id + " " + std::to_string(to.x()) + " " +
                std::to_string(to.y()));
    }
}

void DesktopSession::keyInto(const Match& match, const std::string& keys) {
    if (const auto found = find(match)) {
        // The key command types into whatever has the focus, so activation must be complete first;
        // --sync waits for it. Without a matching window nothing is typed.
        xdotool("windowactivate --sync " + found->id);
        xdotool("key --clearmodifiers " + keys);
    }
}

} // namespace kestrova::test

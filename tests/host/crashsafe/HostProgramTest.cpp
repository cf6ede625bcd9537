// The host program as built, ended in every way it can end, and started again.

#include "tests/host/crashsafe/HostProgram.h"

#include "core/messages/ColourProfileMessage.h"
#include "os/audio/PulseContext.h"
#include "os/audio/PulseQueries.h"
#include "os/audio/PulseSoundTap.h"
#include "os/screenprofile/ScreenProfile.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbReply.h"
#include "tests/host/session/SourcedViewer.h"
#include "tests/support/RootProperty.h"
#include "tests/support/TestProfiles.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <xcb/randr.h>

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The two sets differ only in colourProfile. Both carry audio, so either viewer makes the host
// stream sound.
const ViewerFeatures soundViewer{ViewerFeatures::secure, ViewerFeatures::goodbye, ViewerFeatures::heartbeat,
                                 ViewerFeatures::audio};
const ViewerFeatures colourViewer{ViewerFeatures::secure, ViewerFeatures::goodbye, ViewerFeatures::heartbeat,
                                  ViewerFeatures::audio, ViewerFeatures::colourProfile};
// Also used for counting: the Wayland test compares how many log lines hold this text before and
// after a viewer arrives.
constexpr const char* waylandRefusal = "Error: Wayland sessions are not supported";

// The sound server as the user's own tools see it.
class SoundView {
public:
    // Connecting may leave the pointer null, so a test must check connected() before it asks
    // anything else; the queries dereference it directly.
    explicit SoundView(const std::string& address)
        : pulse_(PulseContext::connect("kestrova test view", address, std::chrono::seconds(10))) {}

    bool connected() const { return pulse_ != nullptr; }

    // Holds the context's lock for the whole query. A failed query gives "?", which equals neither
    // of the sink names the tests compare with, so it shows up as a mismatch.
    std::string defaultSink() const {
        PulseContext::Lock lock(*pulse_);
        return PulseQueries::defaultSink(*pulse_).value_or("?");
    }
    // Every sink carrying our property.
    std::vector<std::string> ourSinks() const {
        PulseContext::Lock lock(*pulse_);
        std::vector<std::string> names;
        for (const auto& sink : PulseQueries::sinks(*pulse_, PulseSoundTap::propertyKey)
                                    .value_or(std::vector<PulseQueries::Sink>{})) {
            // The query returns the other sinks too, with the property unset, so the user's own
            // speakers are passed over here.
            if (sink.property) {
                names.push_back(sink.name);
            }
        }
        return names;
    }

private:
    std::shared_ptr<PulseContext> pulse_;
};

// The X server as a colour manager and the user's display settings see it.
class ScreenView {
public:
    // This is a connection of the test's own, so it outlives a killed host and can look at the
    // same screen before and after. Check connected() first, since the other methods dereference
    // it.
    explicit ScreenView(const std::string& display) : x_(XcbConnection::open(display)) {}

    bool connected() const { return x_.has_value(); }

    // Tells a missing property from an empty one: type NONE means it does not exist and gives
    // nullopt, while an existing property of no length gives empty bytes. The read does not delete
    // the property. Its limit is in 32-bit units, so 1 << 22 allows 16 MiB, and a profile is not
    // cut short.
    std::optional<Bytes> rootProperty(const std::string& name) const {
        xcb_connection_t* c = x_->get();
        const xcb_atom_t atom = x_->atom(name.c_str());
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, x_->root(), atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 22), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
        return Bytes(data, data + xcb_get_property_value_length(reply.get()));
    }

    // The names of the RandR monitors and modes there are now.
    std::vector<std::string> randrNames() const {
        xcb_connection_t* c = x_->get();
        std::vector<std::string> names;
        XcbReply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, x_->root(), 0), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
                 xcb_randr_monitor_info_next(&it)) {
                // A monitor's name arrives as an atom, so each one costs another round trip to
                // turn into text. An atom that cannot be resolved is left out.
                XcbReply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr));
                if (name) {
                    names.emplace_back(xcb_get_atom_name_name(name.get()),
                                       static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
                }
            }
        }
        XcbReply<xcb_randr_get_screen_resources_reply_t> resources(
            xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, x_->root()), nullptr));
        if (resources) {
            // Mode names come as one run of text with no terminators, in the order of the modes,
            // so the pointer must move on by each length. With lengths 8 and 9, the first name is
            // bytes 0 to 7 and the second is bytes 8 to 16.
            const char* text =
                reinterpret_cast<const char*>(xcb_randr_get_screen_resources_names(resources.get()));
            const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_modes(resources.get());
            for (int i = 0; i < xcb_randr_get_screen_resources_modes_length(resources.get()); ++i) {
                names.emplace_back(text, modes[i].name_len);
                text += modes[i].name_len;
            }
        }
        return names;
    }

    // Top-level windows that are on the screen now.
    std::size_t viewableWindows() const {
        xcb_connection_t* c = x_->get();
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, x_->root()), nullptr));
        if (!tree) {
            return 0;
        }
        std::size_t count = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
            // A window can go away between the tree query and this one; its reply is then null and
            // it counts as nothing. Windows that exist but are not mapped are left out as well.
            count += attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE ? 1 : 0;
        }
        return count;
    }

    // Looks at monitors and modes alike, so a mode left behind after its monitor is gone still
    // counts as ours.
    bool anyOfOurs() const {
        for (const std::string& name : randrNames()) {
            if (name.starts_with("Kestrova")) {
                return true;
            }
        }
        return false;
    }

private:
    std::optional<XcbConnection> x_;
};

// Takes the raw wait status. No status, death by a signal and a nonzero exit code all count as
// unclean.
bool exitedCleanly(std::optional<int> status) {
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Reads the log as well as the exit status because the undefined behaviour sanitizer by default
// prints "runtime error:" and lets the program go on, so the exit code can still be 0. Needs a run
// to have been started.
bool sanitizerSpoke(const HostProgram& program) {
    for (const std::string& line : program.host->lines()) {
        if (line.find("ERROR: AddressSanitizer") != std::string::npos ||
            line.find("ERROR: LeakSanitizer") != std::string::npos ||
            line.find("runtime error:") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// GoogleTest builds a new fixture for each test, so folders, servers and pairing are shared by the
// runs within one test but not between tests.
class HostProgramTest : public ::testing::Test {
protected:
    // The skip and the fatal assertion return from this function only, not from the test that
    // called it. That is why each test checks IsSkipped() and HasFatalFailure() straight
    // afterwards and returns itself.
    void prepare(HostProgram::Screen screen) {
        if (const auto why = HostProgram::unavailable(screen)) {
            GTEST_SKIP() << *why;
        }
        std::string problem;
        ASSERT_TRUE(program.prepare(screen, problem)) << problem;
    }

    HostProgram program;
};

// The sound server outlives the kill, so the sink and the default output stay as the dead run left
// them until the second run deals with them.
TEST_F(HostProgramTest, KilledWhileSoundStreamsGivesTheUserTheirOutputAtTheNextStart) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    SoundView sound(program.soundServer());
    ASSERT_TRUE(sound.connected());
    ASSERT_TRUE(program.start()) << program.logs();
    const auto viewer = program.connect(true, soundViewer);
    ASSERT_TRUE(program.waitForLine("System audio: streaming")) << program.logs();
    ASSERT_EQ(sound.defaultSink(), PulseSoundTap::sinkName);

    // SIGKILL cannot be caught, so none of the host's own cleanup runs.
    ASSERT_TRUE(program.host->stop(SIGKILL, 10s));
    // What the kill leaves: every stream plays into our sink, which nothing reads.
    ASSERT_EQ(sound.defaultSink(), PulseSoundTap::sinkName);

    ASSERT_TRUE(program.start()) << program.logs();
    // The line carries the number of sinks removed and the output restored. Waiting for it also
    // orders the test: the sound server is asked only after the host says it has finished.
    EXPECT_TRUE(program.waitForLine("System audio: removed 1 sink an earlier run left behind; the default "
                                    "output is \"hostspeakers\" again"))
        << program.logs();
    EXPECT_EQ(sound.defaultSink(), "hostspeakers");
    EXPECT_TRUE(sound.ourSinks().empty());
    EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
}

// Follows the root window's profile properties through three states: the user's originals, the
// viewer's profile on one head, and the originals again after a restart.
TEST_F(HostProgramTest, KilledWithTheViewersProfileOnItsDisplayGivesTheHeadsTheirProfilesBack) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    ScreenView screen(program.display());
    ASSERT_TRUE(screen.connected());
    // What a colour daemon set for the user's own display and for heads that may come.
    std::vector<Bytes> originals;
    for (int head = 0; head < 3; ++head) {
        Bytes bytes = srgbProfileBytesInTables();
        // The extra last byte makes the three profiles differ: head 0 ends in 0, head 1 in 1, head
        // 2 in 2. A profile put back on the wrong head would therefore fail the comparison below.
        bytes.push_back(static_cast<std::uint8_t>(head));
        setRootProperty(program.display(), ScreenProfile::propertyName(head), bytes);
        originals.push_back(bytes);
    }
    const Bytes viewers = displayP3ProfileBytes();

    ASSERT_TRUE(program.start()) << program.logs();
    const auto viewer = program.connect(true, colourViewer);
    ASSERT_TRUE(program.waitForLine("Viewer \"Desk\" connected")) << program.logs();
    // Sent only once the host has logged the viewer as connected; the next wait then covers the
    // time the host takes to apply the profile.
    viewer->sendMessages(ColourProfileMessage::message(viewers));
    ASSERT_TRUE(program.waitForLine("is on the virtual display")) << program.logs();
    // Which head the virtual display takes is not assumed; any of the three will do. Without this
    // check the comparison after the restart could pass with nothing ever having been replaced.
    bool replaced = false;
    for (int head = 0; head < 3; ++head) {
        replaced = replaced || screen.rootProperty(ScreenProfile::propertyName(head)) == viewers;
    }
    ASSERT_TRUE(replaced) << "the viewer's profile is on one of the heads";

    ASSERT_TRUE(program.host->stop(SIGKILL, 10s));
    ASSERT_TRUE(program.start()) << program.logs();
    EXPECT_TRUE(program.waitForLine("an earlier run left behind")) << program.logs();
    // Put back before the viewer could come again: at the start, with no viewer.
    EXPECT_TRUE(program.waitForLine("Colour: put back")) << program.logs();
    // Each head is compared byte for byte, those that were never replaced included, so a restore
    // that disturbs another head fails too.
    for (int head = 0; head < 3; ++head) {
        EXPECT_EQ(screen.rootProperty(ScreenProfile::propertyName(head)),
                  originals[static_cast<std::size_t>(head)])
            << ScreenProfile::propertyName(head);
    }
    EXPECT_FALSE(screen.anyOfOurs()) << "the virtual display is gone too";
    EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
}

TEST_F(HostProgramTest, StateFilesThatCannotBeWrittenAreLogged) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    // A file where the state folder belongs: no state file can be made inside it, even by root.
    std::filesystem::create_directories(program.stateFolder().parent_path());
    // The stream is a temporary, closed at the end of this statement, so the file is in place
    // before the host starts.
    std::ofstream(program.stateFolder()) << "in the way\n";

    ASSERT_TRUE(program.start()) << program.logs();
    // This viewer has both audio and colourProfile, so one connection leads the host to both state
    // files.
    const auto viewer = program.connect(true, colourViewer);
    ASSERT_TRUE(program.waitForLine("Viewer \"Desk\" connected")) << program.logs();
    viewer->sendMessages(ColourProfileMessage::message(displayP3ProfileBytes()));
    // Each message must name the full path of its file, which lies under the blocked folder.
    EXPECT_TRUE(program.waitForLine("System audio: could not keep the replaced output's name in " +
                                    (program.stateFolder() / "system-audio-tap").string()))
        << program.logs();
    EXPECT_TRUE(program.waitForLine("Colour: could not keep the replaced display profiles in " +
                                    (program.stateFolder() / "display-profiles").string()))
        << program.logs();
    // Still done, only not kept for after a crash.
    EXPECT_TRUE(program.waitForLine("System audio: streaming")) << program.logs();
    EXPECT_TRUE(program.waitForLine("is on the virtual display")) << program.logs();
    EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
}

// The statistics tick publishes the status every second; the quit ends the host with the end of its event
// loop at each 40 ms of that second in turn, with a viewer streaming picture and sound. With the prompt's
// cases below, the host quits 50 times.
TEST_F(HostProgramTest, QuitsCleanlyAtEveryPhaseOfTheStatisticsTick) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    for (int phase = 0; phase < 25; ++phase) {
        // Phase 0 waits 200 ms and phase 24 waits 200 + 24 * 40 = 1160 ms, so one more step would
        // land on the first phase again, a second later.
        const int wait = 200 + phase * 40;
        SCOPED_TRACE("quit " + std::to_string(wait) + " ms after the viewer connected");
        ASSERT_TRUE(program.start()) << program.logs();
        // Declared inside the loop, so the viewer is still there when the host is told to quit and
        // goes only at the end of the pass.
        const auto viewer = program.connect(true, soundViewer);
        ASSERT_TRUE(program.waitForLine("Viewer \"Desk\" connected")) << program.logs();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
        EXPECT_FALSE(sanitizerSpoke(program)) << program.logs();
    }
}

// Any viewer that is not paired can put the pairing question on the host's screen.
TEST_F(HostProgramTest, QuitsCleanlyWithThePairingPromptOpen) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    ScreenView screen(program.display());
    ASSERT_TRUE(screen.connected());
    // From 0 to 1200 in steps of 50 gives 25 quits, which with the 25 phases above make the 50.
    for (int wait = 0; wait <= 1200; wait += 50) {
        SCOPED_TRACE("quit " + std::to_string(wait) + " ms after the prompt opened");
        ASSERT_TRUE(program.start()) << program.logs();
        const auto stranger = program.connect(false, soundViewer);
        ASSERT_TRUE(program.waitForLine("wants to pair")) << program.logs();
        // The viewer's half of the code: the question goes up on the screen.
        const std::size_t windows = screen.viewableWindows();
        // The windows are counted before the nonce goes out, so a higher count afterwards is taken
        // to be the prompt.
        stranger->sendNonce();
        const auto until = std::chrono::steady_clock::now() + 30s;
        // Ends when a window more is viewable or when 30 s have passed; the assertion after the
        // loop tells the two apart.
        while (screen.viewableWindows() <= windows && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GT(screen.viewableWindows(), windows) << "the pairing prompt is up";
        // The wait runs from when the test saw the window, which, with a poll every 20 ms, can be
        // slightly after it opened.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
        EXPECT_FALSE(sanitizerSpoke(program)) << program.logs();
    }
}

// XWayland: the program runs on X, but the session's own windows cannot be captured. The test switches
// between mirroring and extending every fifth of a second, as a user might with a viewer waiting.
TEST_F(HostProgramTest, UnderWaylandEveryViewerHearsTheRefusalAndNoDisplayIsMade) {
    prepare(HostProgram::Screen::xorg);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    ScreenView screen(program.display());
    ASSERT_TRUE(screen.connected());
    // The program still draws on the test's X server; these two variables are what make the
    // session look like a Wayland one to it.
    ASSERT_TRUE(program.start({"-switchDisplayModeEvery", "0.2"},
                              {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}))
        << program.logs();
    // The refusal is already logged here, before any viewer connects, so the loop below cannot
    // just look for the text and has to count.
    ASSERT_TRUE(program.waitForLine(waylandRefusal)) << program.logs();

    for (int viewer = 1; viewer <= 2; ++viewer) {
        SCOPED_TRACE("viewer " + std::to_string(viewer));
        // The log grows over the whole run, so each viewer takes its own starting counts. If three
        // refusals are there already, this viewer needs a fourth; the lines of the first viewer
        // cannot satisfy the second.
        const std::size_t before = program.countLines(waylandRefusal);
        const std::size_t extended = program.countLines("Extending the desktop");
        const std::size_t mirrored = program.countLines("Mirroring the main display");
        auto connected = program.connect(true, soundViewer);
        ASSERT_TRUE(program.waitForLine("Viewer \"Desk\" connected")) << program.logs();
        // One deadline serves both loops below: time spent waiting for the refusal is taken from
        // the 30 s left for the two display modes.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (program.countLines(waylandRefusal) <= before && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GT(program.countLines(waylandRefusal), before) << program.logs();
        // Both ways of showing the desktop were asked for while the viewer waited.
        while ((program.countLines("Extending the desktop") <= extended ||
                program.countLines("Mirroring the main display") <= mirrored) &&
               std::chrono::steady_clock::now() < until) {
            // Checked on each poll and not only at the end, so a display that appears briefly
            // between two switches has a chance of being caught.
            EXPECT_FALSE(screen.anyOfOurs());
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_GT(program.countLines("Extending the desktop"), extended) << program.logs();
        EXPECT_GT(program.countLines("Mirroring the main display"), mirrored) << program.logs();
        EXPECT_FALSE(screen.anyOfOurs());
        EXPECT_FALSE(connected->events.all().empty() && connected->events.all().back().starts_with("closed"))
            << "the viewer waits, as for a host without permission";
        // Counted before closing, so that the loop below waits for this viewer's own
        // disconnection. The next viewer then connects only after the host has logged that this
        // one left, or after 30 s.
        const std::size_t gone = program.countLines("Viewer disconnected");
        connected->close();
        connected.reset();
        const auto left = std::chrono::steady_clock::now() + 30s;
        while (program.countLines("Viewer disconnected") <= gone && std::chrono::steady_clock::now() < left) {
            std::this_thread::sleep_for(50ms);
        }
    }
    // Looked at once more with both viewers gone and the host still running, so a display made
    // late, after a disconnection, is noticed too.
    EXPECT_FALSE(screen.anyOfOurs());
    EXPECT_TRUE(exitedCleanly(program.host->stop(SIGTERM, 20s))) << program.logs();
}

} // namespace
} // namespace kestrova::test

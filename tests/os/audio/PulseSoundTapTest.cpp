/*
 * Runs PulseSoundTap against a private PulseAudio server and watches it through a separate
 * connection, ServerView. On start the tap puts a sink of its own in place of the default output
 * and notes the replaced one in a state file; on stop it gives the default back and removes both.
 * The tests follow that exchange through a normal run, a change by the user, a crash, a restore at
 * launch and a state file that can't be written. A leftover sink counts as the tap's own when both
 * its name and its property fit.
 */
#include "os/audio/PulseSoundTap.h"

#include "core/messages/ProtocolError.h"
#include "os/audio/PulseQueries.h"
#include "os/dispatch/SerialQueue.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// Passed to the spawned helper, so that it runs with the same environment as the test.
extern char** environ;

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// What the tests see of the server: through a connection of their own.
class ServerView {
public:
    explicit ServerView(const std::string& address)
        : pulse_(PulseContext::connect("kestrova test view", address, std::chrono::seconds(10))) {}

    bool connected() const { return pulse_ != nullptr; }

    std::string defaultSink() const {
        PulseContext::Lock lock(*pulse_);
        // A failed query gives "?", which matches none of the sink names the tests expect.
        return PulseQueries::defaultSink(*pulse_).value_or("?");
    }
    std::vector<PulseQueries::Sink> sinks() const {
        PulseContext::Lock lock(*pulse_);
        return PulseQueries::sinks(*pulse_, PulseSoundTap::propertyKey)
            .value_or(std::vector<PulseQueries::Sink>{});
    }
    std::optional<PulseQueries::Sink> sink(const std::string& name) const {
        for (auto& sink : sinks()) {
            if (sink.name == name) {
                return sink;
            }
        }
        return std::nullopt;
    }
    // Sinks carrying our property, by name.
    std::vector<std::string> tapSinks() const {
        std::vector<std::string> names;
        for (const auto& sink : sinks()) {
            if (sink.property) {
                names.push_back(sink.name);
            }
        }
        return names;
    }
    std::uint32_t load(const std::string& arguments) const {
        // The null sink module creates a sink that plays to nothing. PA_INVALID_INDEX says that it
        // could not be loaded.
        PulseContext::Lock lock(*pulse_);
        return PulseQueries::loadModule(*pulse_, "module-null-sink", arguments).value_or(PA_INVALID_INDEX);
    }
    void setDefault(const std::string& name) const {
        PulseContext::Lock lock(*pulse_);
        ASSERT_TRUE(PulseQueries::setDefaultSink(*pulse_, name));
    }
    void setVolume(const std::string& name, double fraction, bool muted) const {
        // Looked up before the lock below is taken, since sink() locks for itself. The volume
        // needs the sink's channel count and the call its index.
        const auto target = sink(name);
        ASSERT_TRUE(target);
        pa_cvolume volume;
        // Sets the channels to the same level: PA_VOLUME_NORM is 65536, so a fraction of 0.4 gives
        // 26214.
        pa_cvolume_set(&volume, target->sampleSpec.channels,
                       static_cast<pa_volume_t>(PA_VOLUME_NORM * fraction));
        PulseContext::Lock lock(*pulse_);
        ASSERT_TRUE(PulseQueries::setSinkVolume(*pulse_, target->index, volume));
        ASSERT_TRUE(PulseQueries::setSinkMute(*pulse_, target->index, muted));
    }

private:
    std::unique_ptr<PulseContext> pulse_;
};

class PulseSoundTapTest : public ::testing::Test {
protected:
    // A skip here skips the test's body too, so the tests may use server and view without checking
    // them.
    void SetUp() override {
        server = test::PulseServer::start({"speakers", "headphones"});
        if (!server) {
            GTEST_SKIP() << "pulseaudio is not available";
        }
        view = std::make_unique<ServerView>(server->address());
        ASSERT_TRUE(view->connected()) << server->log();
    }

    PulseSoundTap::Options options() const {
        PulseSoundTap::Options result;
        result.server = server->address();
        result.stateFile = stateFile;
        return result;
    }

    // Starts a tap that counts what it reads.
    TapStarted start(PulseSoundTap& tap) {
        // The reader runs on ioQueue, not on the test's thread, so blocks is touched under lock on
        // both sides.
        return tap.start(ioQueue, [this](std::span<const TapBuffer> buffers) {
            std::lock_guard guard(lock);
            for (const auto& buffer : buffers) {
                blocks.push_back(buffer.byteSize);
            }
        });
    }

    // Gives an empty text when there is no file.
    std::string stateText() const {
        std::ifstream in(stateFile);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    }

    test::TempFolder folder;
    // Neither of the folders above the file exists at first, so a tap that keeps its state has to
    // create them.
    std::filesystem::path stateFile = folder.path() / "state" / "Kestrova" / "system-audio-tap";
    std::unique_ptr<test::PulseServer> server;
    std::unique_ptr<ServerView> view;
    SerialQueue ioQueue{"test.audio.io"};
    std::mutex lock;
    std::vector<std::size_t> blocks;
};

TEST_F(PulseSoundTapTest, RunsAsTheDefaultOutputAtTheReplacedOutputsLevelAndGivesItBack) {
    // An unusual level and mute, so that a sink left at its defaults can't pass for one that took
    // them over.
    view->setVolume("speakers", 0.4, true);
    // Counts sinks, despite its name; the same count after stop shows that the tap's own sink is
    // gone.
    const auto modulesBefore = view->sinks().size();
    PulseSoundTap tap(options());
    EXPECT_TRUE(tap.serverReachable());
    const TapStarted started = start(tap);

    EXPECT_EQ(started.format.sampleRate, 48000);
    EXPECT_EQ(started.format.channels, 2);
    EXPECT_EQ(started.format.bitsPerChannel, 32);
    EXPECT_TRUE(started.format.isFloat);
    EXPECT_FALSE(started.outputName.empty());
    EXPECT_EQ(tap.rate(), 48000);

    EXPECT_EQ(view->defaultSink(), PulseSoundTap::sinkName);
    const auto ours = view->sink(PulseSoundTap::sinkName);
    const auto speakers = view->sink("speakers");
    ASSERT_TRUE(ours && speakers);
    EXPECT_EQ(ours->property, "1");
    EXPECT_EQ(ours->description, PulseSoundTap::sinkDescription);
    EXPECT_EQ(ours->sampleSpec.rate, speakers->sampleSpec.rate);
    // Compared by average, so the two sinks need not agree channel by channel.
    EXPECT_EQ(pa_cvolume_avg(&ours->volume), pa_cvolume_avg(&speakers->volume));
    EXPECT_TRUE(ours->muted);

    // One name and a line end: the output that was the default before the tap took its place.
    EXPECT_EQ(stateText(), "speakers\n");
    struct stat facts {};
    ASSERT_EQ(::stat(stateFile.c_str(), &facts), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(facts.st_mode & 0777, 0600u);

    tap.stop();
    EXPECT_EQ(view->defaultSink(), "speakers");
    EXPECT_FALSE(view->sink(PulseSoundTap::sinkName));
    EXPECT_EQ(view->sinks().size(), modulesBefore);
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    // The rate is known just while the tap runs; after stop it is empty again.
    EXPECT_EQ(tap.rate(), std::nullopt);
}

TEST_F(PulseSoundTapTest, ReadsShortBlocksOnTheGivenQueue) {
    PulseSoundTap tap(options());
    start(tap);
    // The null sink runs on its clock with nothing playing too: its monitor carries silence. A fresh sink
    // may have rendered up to its longest latency (2 s) ahead before our short fragments were asked for,
    // so the first blocks can come after that long.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        std::lock_guard guard(lock);
        // A hundred blocks of at most 10 ms are up to one second of sound, so the 20 seconds are
        // mostly room for the late start.
        if (blocks.size() >= 100) {
            break;
        }
    }
    // Stopped before the lock is taken, because a read still in progress needs that lock to
    // finish.
    tap.stop();
    std::lock_guard guard(lock);
    ASSERT_GE(blocks.size(), 100u) << server->log();
    for (std::size_t bytes : blocks) {
        // A frame is two channels of four-byte floats, 8 bytes; 480 of them are 10 ms at 48000, so
        // a block has at most 3840 bytes.
        EXPECT_LE(bytes, 480u * 8) << "no block longer than 10 ms";
        EXPECT_EQ(bytes % 8, 0u) << "whole frames";
    }
}

TEST_F(PulseSoundTapTest, LeavesTheUsersChoiceOfOutput) {
    PulseSoundTap tap(options());
    start(tap);
    // The default is now neither the tap's sink nor the output it replaced. Stop must notice that
    // and not put "speakers" back, while still removing its own sink.
    view->setDefault("headphones");
    tap.stop();
    EXPECT_EQ(view->defaultSink(), "headphones");
    EXPECT_TRUE(view->tapSinks().empty());
}

// What a crash leaves behind: our sink as the default, and the state file naming the output it replaced.
enum class Crash { sinkLoadedByHand, processKilled };

// Runs the same test for both kinds of crash, on the server and state file of the base fixture.
class PulseSoundTapCrashTest : public PulseSoundTapTest, public ::testing::WithParamInterface<Crash> {};

TEST_P(PulseSoundTapCrashTest, TheNextStartRemovesWhatACrashLeft) {
    view->setDefault("headphones");
    // Sinks that only look like ours are left alone: one with our name but not our property, and one
    // with our property but another name.
    ASSERT_NE(view->load(std::string("sink_name=") + PulseSoundTap::sinkName), PA_INVALID_INDEX);
    ASSERT_NE(view->load(std::string("sink_name=decoy sink_properties=") + PulseSoundTap::propertyKey + "=1"),
              PA_INVALID_INDEX);

    if (GetParam() == Crash::sinkLoadedByHand) {
        ASSERT_NE(view->load(std::string("sink_name=") + PulseSoundTap::sinkName +
                             " sink_properties=" + PulseSoundTap::propertyKey + "=1"),
                  PA_INVALID_INDEX);
        // Builds by hand what a killed tap leaves: its sink, the state file and the default
        // pointing at the sink.
        std::filesystem::create_directories(stateFile.parent_path());
        std::ofstream(stateFile) << "headphones\n";
        view->setDefault(std::string(PulseSoundTap::sinkName) + ".2");
    } else {
        // A process of its own: libpulse does not work in a forked copy of a process that used it.
        const std::string address = options().server;
        const std::string state = stateFile.string();
        const char* const argv[] = {SOUND_TAP_STARTER, address.c_str(), state.c_str(), nullptr};
        pid_t child = -1;
        // posix_spawn returns the error itself, 0 on success. Its argument list isn't const, hence
        // the cast, though the strings are not changed.
        ASSERT_EQ(::posix_spawn(&child, SOUND_TAP_STARTER, nullptr, nullptr, const_cast<char* const*>(argv),
                                environ),
                  0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // The helper must end by SIGKILL, which gives it no chance to clean up. A normal exit
        // means that the tap didn't start, and there would be no leftover to test.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the starter could not start its tap";
    }
    const std::string leftover = std::string(PulseSoundTap::sinkName) + ".2";
    // Both ways must arrive at the same state before the real check begins.
    ASSERT_EQ(view->defaultSink(), leftover);
    ASSERT_EQ(stateText(), "headphones\n");

    PulseSoundTap tap(options());
    start(tap);
    // The leftover went before ours was made (which took the free name), the look-alikes stay.
    std::vector<std::string> tapSinks = view->tapSinks();
    // Sorted because the order in which the server lists its sinks is not the point. The new sink
    // has the leftover's name again, so the count tells them apart: had the old one stayed, there
    // would be three names.
    std::sort(tapSinks.begin(), tapSinks.end());
    EXPECT_EQ(tapSinks, (std::vector<std::string>{"decoy", leftover}));
    EXPECT_EQ(view->defaultSink(), leftover);
    EXPECT_EQ(stateText(), "headphones\n") << "the default it replaced is the one from before the crash";

    tap.stop();
    // Headphones, not the leftover sink that was the default when this tap started: the name came
    // from the state file.
    EXPECT_EQ(view->defaultSink(), "headphones");
    EXPECT_EQ(view->tapSinks(), std::vector<std::string>{"decoy"});
    EXPECT_TRUE(view->sink(PulseSoundTap::sinkName)) << "the sink with our name but not our property";
    EXPECT_FALSE(std::filesystem::exists(stateFile));
}

INSTANTIATE_TEST_SUITE_P(Crashes, PulseSoundTapCrashTest,
                         ::testing::Values(Crash::sinkLoadedByHand, Crash::processKilled));

// At launch, before any viewer asks for sound: the user's output is the default again, and nothing of ours
// is left, without a tap being started.
TEST_F(PulseSoundTapTest, RestoringAnEarlierRunGivesTheDefaultBackAndRemovesOnlyOurSinks) {
    ASSERT_NE(view->load(std::string("sink_name=decoy sink_properties=") + PulseSoundTap::propertyKey + "=1"),
              PA_INVALID_INDEX);
    // Nothing else has the plain name here, so this sink gets it without a number.
    ASSERT_NE(view->load(std::string("sink_name=") + PulseSoundTap::sinkName +
                         " sink_properties=" + PulseSoundTap::propertyKey + "=1"),
              PA_INVALID_INDEX);
    std::filesystem::create_directories(stateFile.parent_path());
    std::ofstream(stateFile) << "headphones\n";
    // Without this the default would not point at the leftover, and there would be nothing to give
    // back.
    view->setDefault(PulseSoundTap::sinkName);

    PulseSoundTap tap(options());
    std::vector<std::string> notices;
    tap.onNotice = [&notices](const std::string& line) { notices.push_back(line); };
    // Called without start, so the clean-up can't depend on a running tap.
    tap.restoreEarlierRun();
    EXPECT_EQ(view->defaultSink(), "headphones");
    EXPECT_EQ(view->tapSinks(), std::vector<std::string>{"decoy"});
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    EXPECT_EQ(notices,
              std::vector<std::string>{"System audio: removed 1 sink an earlier run left behind; the "
                                       "default output is \"headphones\" again"});

    // Nothing left: nothing done, nothing said.
    tap.restoreEarlierRun();
    EXPECT_EQ(notices.size(), 1U);
    EXPECT_EQ(view->defaultSink(), "headphones");
}

TEST_F(PulseSoundTapTest, AStateFileThatCannotBeWrittenIsToldAndTheTapStillRuns) {
    // A file where the folder belongs: no state file can be made, not even by root.
    std::filesystem::create_directories(stateFile.parent_path().parent_path());
    // Creating the folder fails because a file already has its name, whatever the user's rights.
    std::ofstream(stateFile.parent_path()) << "in the way\n";
    PulseSoundTap tap(options());
    std::vector<std::string> notices;
    tap.onNotice = [&notices](const std::string& line) { notices.push_back(line); };
    start(tap);
    EXPECT_EQ(view->defaultSink(), PulseSoundTap::sinkName);
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_TRUE(notices[0].starts_with("System audio: could not keep the replaced output's name in " +
                                       stateFile.string() + " ("))
        << notices[0];
    tap.stop();
    // No file could be written, so the name to restore comes from the running tap itself; the file
    // matters for a later run.
    EXPECT_EQ(view->defaultSink(), "speakers");
}

TEST(PulseSoundTapStateFile, LiesInTheProgramsFolderUnderTheUsersStateFolder) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    // Copied before setenv, which may invalidate the pointer from getenv. The old value, or its
    // absence, is restored at the end so that later tests see their own environment.
    const std::optional<std::string> before =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_STATE_HOME", "/home/someone/.state", 1);
    EXPECT_EQ(PulseSoundTap::standardStateFile("Kestrova"),
              std::filesystem::path("/home/someone/.state/Kestrova/system-audio-tap"));
    ::setenv("XDG_STATE_HOME", "relative/state", 1); // not a base folder: the home folder's default is used
    const auto fallback = PulseSoundTap::standardStateFile("Kestrova");
    // Checked just when HOME is an absolute path; otherwise the test makes no claim about the
    // fallback.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        EXPECT_EQ(fallback, std::filesystem::path(home) / ".local/state/Kestrova/system-audio-tap");
    }
    if (before) {
        ::setenv("XDG_STATE_HOME", before->c_str(), 1);
    } else {
        ::unsetenv("XDG_STATE_HOME");
    }
}

// Outside the fixture, so it runs even where pulseaudio isn't installed. The address lies in a
// new, empty folder where nothing listens.
TEST(PulseSoundTapWithoutServer, SaysSoAndNamesTheFailingStep) {
    test::TempFolder folder;
    PulseSoundTap::Options options;
    options.server = "unix:" + (folder.path() / "nothing").string();
    PulseSoundTap tap(options);
    EXPECT_FALSE(tap.serverReachable());
    SerialQueue io("test.audio.io");
    try {
        tap.start(io, [](std::span<const TapBuffer>) {});
        // Reached if start did not throw. An exception of another type isn't caught here and fails
        // the test as well.
        FAIL() << "started without a server";
    } catch (const ProtocolError& error) {
        // rfind from position 0 finds the text at the very start or not at all, so the description
        // has to begin with the failing step.
        EXPECT_EQ(error.description().rfind("connect failed with ", 0), 0u) << error.what();
    }
    // Stop after a failed start must do no harm, as there is no sink to remove and no default to
    // give back.
    tap.stop();
}

} // namespace
} // namespace kestrova

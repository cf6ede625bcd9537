/*
 * Runs a host controller against scripted viewers and checks what the viewers receive, what the
 * status callback reports, and what ends up in the store, the settings and the log. A typical test
 * makes and starts the controller, lets a paired viewer connect, changes something and then drives
 * the queues. That last step matters: setters show their new value at once, while closing
 * connections, stopping sound and sending messages wait for run() or advance(). Time moves when a
 * test advances it, so deadlines and intervals can be checked to the millisecond without waiting.
 */
#include "core/crypto/PairingCode.h"
#include "core/messages/AudioFormat.h"
#include "host/controller/HostControllerPort.h"
#include "tests/host/controller/ControllerHarness.h"
#include "tests/host/session/ScriptedCursor.h"
#include "tests/host/session/ScriptedViewer.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ControllerHarness;
using test::makeHello;
using test::modernFeatures;
using Viewer = test::BasicScriptedViewer<ControllerHarness>;
using Cursor = test::BasicScriptedCursor<ControllerHarness>;

// For viewers that want sound; the sound tests hand this to known() in place of its default
// features.
const ViewerFeatures audioFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye, ViewerFeatures::heartbeat,
                                   ViewerFeatures::audio};

// The size is set over whatever makeHello() filled in, so a test can predict the result: 1280 by
// 800 comes back as the virtual display's pixel size and as the resolution text in the status.
Hello helloAt(const std::string& name, int width, int height, ViewerFeatures features = modernFeatures) {
    Hello hello = makeHello(name, features);
    hello.pixelWidth = width;
    hello.pixelHeight = height;
    hello.scale = 1;
    return hello;
}

// Each test gets its own harness, and the controller does not exist until makeAndStart(). That gap
// is where a test changes the surroundings the controller will start in, such as an unreachable
// sound server.
class Controller : public ::testing::Test {
protected:
    // A viewer the host knows and that knows the host: it streams at once.
    std::unique_ptr<Viewer> known(const std::string& name, ViewerFeatures features = modernFeatures,
                                  X25519PrivateKey identity = X25519PrivateKey::generate()) {
        // Callers have already run makeAndStart(). A test that needs a second connection from the
        // same viewer passes its own identity; otherwise each viewer gets a fresh key.
        auto viewer = std::make_unique<Viewer>(h, std::move(identity));
        // Pairing has to come before open(), because the host looks for the key when the viewer
        // introduces itself as already known.
        h.store->add(viewer->publicKey(), name);
        viewer->open(true, helloAt(name, 1280, 800, features));
        // Lets the host work through the hello, so callers can check the stream as soon as this
        // returns.
        h.run();
        return viewer;
    }

    // Decodes the audio announcements in the order they arrived, so front() is the first and
    // back() the current one. It reads the main connection's messages; what a cursor channel
    // receives is kept by the Cursor object.
    static std::vector<AudioFormat> formats(const Viewer& viewer) {
        std::vector<AudioFormat> found;
        for (const test::Received& message : viewer.messages) {
            if (message.type == MessageType::audioFormat) {
                found.push_back(AudioFormat::decode(message.payload));
            }
        }
        return found;
    }

    ControllerHarness h;
};

TEST_F(Controller, StartsListeningWithThePairingStoreOfTheHostsService) {
    h.makeAndStart();
    EXPECT_EQ(h.pairingService, "com.tolvane.kestrova.pairing");
    EXPECT_EQ(h.pairingLabel, "Kestrova pairing key");
    EXPECT_EQ(h.listener().port, 47810);
    EXPECT_TRUE(h.listener().service.has_value());
    EXPECT_TRUE(h.listener().started);
}

TEST_F(Controller, AKnownViewersHelloGetsADisplayOfItsSizeAndAStream) {
    h.makeAndStart();
    HostStatus last;
    // Installed before the viewer connects, and overwritten by each report, so the checks below
    // see the state after the last change.
    h.controller->onStatus = [&](const HostStatus& status) { last = status; };
    const auto viewer = known("Desk");
    ASSERT_EQ(h.virtualDisplays.record->plans.size(), 1U);
    EXPECT_EQ(h.virtualDisplays.record->plans[0].pixelWidth, 1280);
    EXPECT_EQ(h.virtualDisplays.record->plans[0].pixelHeight, 800);
    EXPECT_TRUE(h.controller->pipeline().isStreaming());
    EXPECT_EQ(viewer->count(MessageType::config), 1U);
    EXPECT_EQ(last.viewer, "Desk");
    EXPECT_EQ(last.resolution, "1280\u00D7800");
}

TEST_F(Controller, SoundSwitchedOffWhileStreamingStopsTheTapThenAnnouncesNoAudio) {
    h.makeAndStart();
    const auto viewer = known("Desk", audioFeatures);
    ASSERT_TRUE(h.tap->isRunning());
    ASSERT_FALSE(formats(*viewer).empty());
    EXPECT_EQ(formats(*viewer).front(), (AudioFormat{48000, 2}));

    // The two halves of the switch are checked apart: the getter answers before any queued work
    // has run, while the tap stops and the viewer is told during run().
    h.controller->setAudioEnabled(false);
    EXPECT_FALSE(h.controller->isAudioEnabled()); // stored at once
    h.run();
    EXPECT_FALSE(h.tap->isRunning());
    EXPECT_EQ(h.tap->stops, 1);
    EXPECT_EQ(formats(*viewer).back(), (AudioFormat{0, 0}));
    // The {0, 0} announcement is the last message of any type, which shows that no sound block
    // followed it.
    EXPECT_EQ(viewer->messages.back().type, MessageType::audioFormat);
    EXPECT_FALSE(h.controller->audioActive());

    // Blocks the tap still had on its way are dropped.
    const std::size_t before = viewer->messages.size();
    h.controller->setAudioEnabled(true);
    h.run();
    EXPECT_TRUE(h.tap->isRunning());
    EXPECT_GT(viewer->messages.size(), before);
}

TEST_F(Controller, WithACursorChannelSoundGoesThereAndSoDoesTheAnnouncementThatItEnded) {
    h.makeAndStart();
    const auto viewer = known("Desk", audioFeatures);
    // The cursor connection is built from the viewer's session keys and the server's current
    // token, so the viewer must have connected first.
    Cursor cursor(h, *viewer->keys);
    cursor.open(h.controller->server().token(), test::freshSalt());
    cursor.sendPing(); // the first message makes it the cursor channel
    ASSERT_FALSE(cursor.closed);
    // Counted once the cursor channel is in place. If the number is unchanged after the switch,
    // the announcement did not travel over the main connection as well.
    const std::size_t onMain = formats(*viewer).size();

    h.controller->setAudioEnabled(false);
    h.run();
    EXPECT_EQ(h.tap->stops, 1);
    EXPECT_EQ(formats(*viewer).size(), onMain);
    ASSERT_FALSE(cursor.types.empty());
    EXPECT_EQ(cursor.types.back(), MessageType::audioFormat);
    EXPECT_EQ(AudioFormat::decode(cursor.payloads.back()), (AudioFormat{0, 0}));
}

TEST_F(Controller, WithoutASoundServerNothingIsStartedOrSent) {
    // Has to be set before the controller starts. The viewer does ask for sound, and the switch
    // goes off and on again, so both directions are tried without a server.
    h.tap->reachable = false;
    h.makeAndStart();
    const auto viewer = known("Desk", audioFeatures);
    h.controller->setAudioEnabled(false);
    h.run();
    h.controller->setAudioEnabled(true);
    h.run();
    EXPECT_EQ(h.tap->starts, 0);
    EXPECT_TRUE(formats(*viewer).empty());
    EXPECT_FALSE(h.controller->audioActive());
}

TEST_F(Controller, QuittingWithoutAViewerCompletesAtOnceAndOnlyOnce) {
    h.makeAndStart();
    int completions = 0;
    h.controller->prepareToQuit([&] { ++completions; });
    h.run();
    EXPECT_EQ(completions, 1);
    // Goes well past the one-second deadline, so a timer left running after the early completion
    // would show up as a second call.
    h.advance(5);
    EXPECT_EQ(completions, 1);
}

TEST_F(Controller, QuittingTellsTheViewerAndCompletesOnceEvenWhenTheCoreQueueNeverAnswers) {
    h.makeAndStart();
    const auto viewer = known("Desk");
    int completions = 0;
    h.controller->prepareToQuit([&] { ++completions; });
    // The core queue is stuck: only the main queue's deadline can finish.
    h.main.advance(0.999);
    EXPECT_EQ(completions, 0);
    // Together with the 0.999 seconds above this reaches exactly one second: the count is still 0
    // just before the deadline and 1 on it.
    h.main.advance(0.001);
    EXPECT_EQ(completions, 1);
    // Now the other queue gets its turn as well. Its own, later completion must not raise the
    // count to two, yet the viewer still has to get its goodbye and be closed.
    h.advance(5);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::quitting});
    EXPECT_TRUE(viewer->closed);
}

TEST_F(Controller, QuittingCompletesWhenTheViewerIsClosedAndAtTheLatestAfterASecond) {
    h.makeAndStart();
    const auto viewer = known("Desk");
    int completions = 0;
    double completedAt = 0;
    const double asked = h.clock.now();
    // The time is taken inside the callback, because after advance(3) the clock has moved on and
    // no longer tells when completion happened.
    h.controller->prepareToQuit([&] {
        ++completions;
        completedAt = h.clock.now();
    });
    h.advance(3);
    EXPECT_EQ(completions, 1);
    EXPECT_LE(completedAt - asked, HostController::goodbyeLimit);
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::quitting});
}

TEST_F(Controller, SleepSaysGoodbyeSleepingThenCompletesAndWakingLetsViewersStreamAgain) {
    h.makeAndStart();
    const auto viewer = known("Desk");
    int completions = 0;
    std::size_t goodbyesAtCompletion = 0;
    // Counting the goodbyes inside the callback proves the order: the viewer had its message
    // before the system was told it may sleep. A count taken after advance() could not tell.
    h.controller->prepareForSleep([&] {
        ++completions;
        goodbyesAtCompletion = viewer->goodbyes().size();
    });
    h.advance(3);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(goodbyesAtCompletion, 1U);
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::sleeping});
    EXPECT_TRUE(h.controller->server().isAsleep);
    h.controller->didWake();
    h.run();
    EXPECT_FALSE(h.controller->server().isAsleep);
}

TEST_F(Controller, ForgettingAViewerClosesItsParkedAndItsPairingConnection) {
    h.makeAndStart();
    std::vector<VessaServer::PairingRequest> requests;
    h.controller->onPairingRequest = [&](const VessaServer::PairingRequest& request) {
        requests.push_back(request);
    };
    // One identity serves both connections below, so the host sees the same public key on a parked
    // viewer and on one that is pairing.
    const X25519PrivateKey identity = X25519PrivateKey::generate();
    const auto parked = known("Desk", modernFeatures, identity);
    h.controller->pauseStreaming();
    h.run();
    ASSERT_EQ(parked->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::paused});
    ASSERT_FALSE(parked->closed);

    Viewer pairing(h, identity);
    // Opened with false, unlike in known(): this connection asks to pair although its key is
    // already stored. After the nonce it stays open, waiting for an answer to the request.
    pairing.open(false, helloAt("Desk", 1280, 800));
    pairing.sendNonce();
    h.run();
    ASSERT_EQ(requests.size(), 1U);
    ASSERT_FALSE(pairing.closed);

    const std::vector<std::uint8_t> key = parked->publicKey();
    // The key leaves the store during the call itself, so it no longer counts as paired from then
    // on; the two open connections are closed in the run() that follows.
    h.controller->forgetViewer(key);
    EXPECT_FALSE(h.store->contains(key)); // at once
    h.run();
    EXPECT_TRUE(parked->closed);
    EXPECT_TRUE(pairing.closed);
    EXPECT_TRUE(h.logged("Forgot viewer " + PairingCode::fingerprint(key)));
}

TEST_F(Controller, ForgettingAllViewersClosesStreamingAndParkedOnesAndEmptiesTheList) {
    // Each pass needs a harness of its own, since the first one ends with an empty pairing list
    // and a closed viewer.
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "parked" : "streaming");
        ControllerHarness local;
        local.makeAndStart();
        auto viewer = std::make_unique<Viewer>(local);
        local.store->add(viewer->publicKey(), "Desk");
        const X25519PrivateKey other = X25519PrivateKey::generate();
        // A second paired viewer that never connects, so the list is shown to be emptied of absent
        // viewers too.
        local.store->add(std::vector<std::uint8_t>(other.publicKey().begin(), other.publicKey().end()),
                         "Lounge");
        viewer->open(true, helloAt("Desk", 1280, 800));
        local.run();
        if (pause) {
            local.controller->pauseStreaming();
            local.run();
            ASSERT_FALSE(viewer->closed);
        }
        local.controller->forgetPairedViewers();
        // Checked before run(): the list is emptied at once, the connection closes afterwards.
        EXPECT_TRUE(local.controller->pairings()->peers().empty());
        local.run();
        EXPECT_TRUE(viewer->closed);
        EXPECT_TRUE(local.logged("Forgot all paired viewers"));
    }
}

TEST_F(Controller, PausingNamesTheParkedViewerAndResumingClearsThePause) {
    h.makeAndStart();
    HostStatus last;
    h.controller->onStatus = [&](const HostStatus& status) { last = status; };
    const auto viewer = known("Desk");
    h.controller->pauseStreaming();
    h.run();
    EXPECT_TRUE(last.paused);
    // The key stays in the status while the viewer is parked, so the interface can still tell who
    // is waiting.
    EXPECT_EQ(last.viewerKey, viewer->publicKey());
    h.controller->resumeStreaming();
    h.run();
    EXPECT_FALSE(last.paused);
    EXPECT_TRUE(h.controller->server().hasStreamingPeer());
}

TEST_F(Controller, DisconnectingClosesTheStreamingViewerAndStudioIsStoredAtOnce) {
    h.makeAndStart();
    const auto viewer = known("Desk");
    h.controller->disconnectViewer();
    h.run();
    EXPECT_TRUE(viewer->closed);
    EXPECT_FALSE(h.controller->pipeline().isStreaming());

    EXPECT_TRUE(h.controller->isStudioEnabled());
    h.controller->setStudioEnabled(false);
    EXPECT_FALSE(h.controller->isStudioEnabled());
    // No run() in between: the setting is written within the call.
    EXPECT_EQ(h.settings->stored("studioPicture"), Settings::Value(false));
}

TEST_F(Controller, TestSwitchesMakeTimersOnlyForUsableValues) {
    struct Case {
        std::vector<std::string> arguments;
        std::size_t timers;
    };
    // Zero, a word, a negative number, infinity and a tiny interval each leave the count at 0. The
    // last row gives all four switches a usable value and expects one timer for each.
    const std::vector<Case> cases{
        {{}, 0},
        {{"-switchDisplayModeEvery", "0"}, 0},
        {{"-switchDisplayModeEvery", "x"}, 0},
        {{"-dropAcksEvery", "-1"}, 0},
        {{"-dropAcksEvery", "inf"}, 0},
        {{"-failCaptureEvery", "1e-9"}, 0},
        {{"-switchDisplayModeEvery", "30", "-dropAcksEvery", "10", "-failCaptureEvery", "5",
          "-stallCaptureEvery", "7"},
         4},
    };
    for (const Case& c : cases) {
        ControllerHarness local(c.arguments);
        local.makeAndStart();
        EXPECT_EQ(local.controller->testTimerCount(), c.timers) << ::testing::PrintToString(c.arguments);
    }
}

// With an interval of 30 seconds, mirroring is off at the start, on at 30 and off again at 60. The
// stored setting stays absent, so a test run leaves no trace in the user's choice.
TEST_F(Controller, SwitchingDisplayModeFlipsMirroringWithoutTouchingTheStoredSetting) {
    ControllerHarness local({"-switchDisplayModeEvery", "30"});
    local.makeAndStart();
    EXPECT_FALSE(local.controller->mirroring());
    local.advance(30);
    EXPECT_TRUE(local.controller->mirroring());
    local.advance(30);
    EXPECT_FALSE(local.controller->mirroring());
    EXPECT_EQ(local.settings->stored("mirrorMainDisplay"), std::nullopt);
}

TEST_F(Controller, TheCaptureSwitchesFailOrStallARunningCaptureOnTheirInterval) {
    struct Case {
        std::string name;
        std::string reported;
    };
    for (const Case& c : std::vector<Case>{{"-failCaptureEvery", "Error: Capture stopped: simulated failure"},
                                           {"-stallCaptureEvery", "Error: Capture stalled: "}}) {
        SCOPED_TRACE(c.name);
        ControllerHarness local({c.name, "5"});
        local.makeAndStart();
        auto viewer = std::make_unique<Viewer>(local);
        local.store->add(viewer->publicKey(), "Desk");
        // Without heartbeats, so that the scripted viewer stays through the seconds played here.
        viewer->open(true, helloAt("Desk", 1280, 800,
                                   ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye}));
        local.run();
        ASSERT_FALSE(local.backend->streams.empty());
        const std::size_t streams = local.backend->streams.size();
        // A picture now and then keeps the watchdog content until the switch fires.
        auto picture = std::make_shared<std::vector<std::uint8_t>>(std::size_t{1280} * 800 * 4, 0);
        // The buffer points into the vector without owning it. The deleter's captured copy of the
        // vector pointer keeps the pixels alive for as long as any sample holds the image.
        auto* raw = new PixelBuffer{1280, 800, std::size_t{1280} * 4, picture->data()};
        const std::shared_ptr<const PixelBuffer> image(raw, [picture](const PixelBuffer* p) { delete p; });
        CaptureSample sample;
        sample.status = CaptureSample::FrameStatus::complete;
        sample.image = image;
        // Four pictures, one second apart, end at 4 seconds, short of the 5-second interval: no
        // new stream and no report yet.
        for (int step = 0; step < 4; ++step) {
            local.backend->streams.back()->deliver(sample);
            local.advance(1);
        }
        EXPECT_EQ(local.backend->streams.size(), streams);
        // Matches the start of a line, because the stall report goes on with details after its
        // colon.
        const auto reported = [&] {
            const auto lines = local.log.lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(c.reported, 0) == 0; });
        };
        EXPECT_FALSE(reported());
        // These steps run from 4 to 8 seconds and so cross the switch at 5. back() is fetched anew
        // each time, as recovery may have added a stream meanwhile.
        for (int step = 0; step < 4; ++step) {
            local.backend->streams.back()->deliver(sample);
            local.advance(1);
        }
        EXPECT_TRUE(reported());
        // The recovery that follows is the real one: a new stream.
        local.advance(3);
        EXPECT_GT(local.backend->streams.size(), streams) << ::testing::PrintToString(local.log.lines());
    }
}

TEST_F(Controller, AFailedEncoderLeavesNoController) {
    // The harness lives inside the tested statement, so it is torn down while the exception passes
    // through. The setting and the failure flag must be in place before make(), which reads them.
    EXPECT_THROW(
        {
            ControllerHarness local;
            local.stored.emplace_back("studioBatch", 8);
            local.failEncoder = true;
            local.make();
        },
        ProtocolError);
}

TEST_F(Controller, TheInterfacesPortReachesTheController) {
    h.makeAndStart();
    HostControllerPort port(h.controller);
    const auto viewer = known("Desk");
    EXPECT_EQ(port.pairedViewers().size(), 1U);
    port.setAudioEnabled(false);
    EXPECT_FALSE(port.isAudioEnabled());
    // The port's version takes no callback, so the test advances two seconds, past the one-second
    // goodbye limit, and looks at the viewer instead.
    port.prepareForSleep();
    h.advance(2);
    EXPECT_EQ(viewer->goodbyes(), std::vector<Goodbye::Reason>{Goodbye::Reason::sleeping});
    port.didWake();
    int completions = 0;
    port.prepareToQuit([&] { ++completions; });
    h.advance(2);
    EXPECT_EQ(completions, 1);
}

} // namespace
} // namespace kestrova

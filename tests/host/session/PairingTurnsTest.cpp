#include "tests/host/session/ScriptedViewer.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Strangers that take the one pairing in turns, from many addresses, while the user's viewer asks to
// pair: on the virtual clock, a few simulated minutes each.

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

// The user's viewer at its own address asks to pair with a key of its own: whether the user was asked.
// The user answers, so that the next time it asks it is new to the host again.
bool userAsks(ServerHarness& h) {
    ScriptedViewer viewer(h);
    viewer.address = "192.0.2.10";
    viewer.open(false, makeHello("Lounge", modernFeatures));
    bool asked = false;
    if (viewer.count(MessageType::pairBegin) == 1) {
        const std::size_t before = h.requests.size();
        viewer.sendNonce();
        asked = h.requests.size() == before + 1 && h.requests.back().viewerName == "Lounge";
        if (asked) {
            h.server->answerPairing(h.requests.back().id, true);
        }
    } else {
        EXPECT_TRUE(viewer.result().has_value());
    }
    viewer.channel->close();
    h.run();
    return asked;
}

// 32 addresses take the pairing in turns and never send the nonce, for three minutes. The user's viewer
// starts asking every 30 s and asks again every 5 s until it is asked.
TEST(PairingTurns, StrangersTakingTurnsFromManyAddressesNeverKeepTheUsersViewerWaiting) {
    struct Rhythm {
        std::string name;
        // One stranger at a time, the next as soon as the host has ended the last; else a new one every
        // step whatever became of the others, which are left open.
        bool oneAtATime;
    };
    const Rhythm rhythms[] = {
        {"one after another, each until the host ends it", true},
        {"a new start every 0.2 s, the last ones left open", false},
    };
    const double step = 0.2;
    const int steps = static_cast<int>(180 / step);
    const int episodeSteps = static_cast<int>(30 / step);
    const int retrySteps = static_cast<int>(5 / step);
    for (const Rhythm& rhythm : rhythms) {
        SCOPED_TRACE(rhythm.name);
        ServerHarness h;
        h.start();
        std::deque<std::unique_ptr<ScriptedViewer>> strangers;
        int started = 0;
        int pairingsBegun = 0;
        std::vector<int> triesToBeAsked;
        int tries = 0;
        for (int i = 0; i < steps; ++i) {
            std::erase_if(strangers, [](const auto& stranger) { return stranger->closed; });
            if (!rhythm.oneAtATime || strangers.empty()) {
                auto stranger = std::make_unique<ScriptedViewer>(h);
                stranger->address = "198.51.100." + std::to_string(1 + started++ % 32);
                stranger->open(false, makeHello("Stranger", modernFeatures));
                pairingsBegun += static_cast<int>(stranger->count(MessageType::pairBegin));
                strangers.push_back(std::move(stranger));
            }
            if (i % static_cast<int>(1 / step) == 0) {
                for (const auto& stranger : strangers) {
                    if (!stranger->closed) {
                        stranger->send(MessageType::ping, {});
                    }
                }
            }
            const bool episodeStarts = i % episodeSteps == 0;
            if (episodeStarts) {
                EXPECT_EQ(tries, 0) << "the user's viewer was never asked in the episode before " << i * step;
                tries = 0;
            }
            if ((episodeStarts || tries > 0) && i % retrySteps == 0) {
                ++tries;
                if (userAsks(h)) {
                    triesToBeAsked.push_back(tries);
                    tries = 0;
                }
            }
            h.advance(step);
        }
        // The strangers kept coming, and began pairings throughout.
        EXPECT_GT(pairingsBegun, 30);
        ASSERT_EQ(triesToBeAsked.size(), 6U);
        for (const int asked : triesToBeAsked) {
            EXPECT_LE(asked, 2);
        }
        EXPECT_TRUE(std::ranges::all_of(h.requests, [](const auto& r) { return r.viewerName == "Lounge"; }));
        EXPECT_EQ(h.hellos.size(), 6U);
    }
}

// Connections from four addresses fill every slot while the user's viewer waits for the user's answer.
TEST(PairingTurns, AFloodOfConnectionsDoesNotTakeTheSlotOfAPairingWhoseQuestionIsUp) {
    ServerHarness h;
    h.start();
    ScriptedViewer user(h);
    user.address = "192.0.2.10";
    user.open(false, makeHello("Lounge", modernFeatures));
    user.sendNonce();
    ASSERT_EQ(h.requests.size(), 1U);
    std::vector<std::unique_ptr<ScriptedViewer>> flood;
    for (std::size_t i = 0; i < 2 * VessaServer::maxConnections; ++i) {
        flood.push_back(std::make_unique<ScriptedViewer>(h));
        flood.back()->address = "198.51.100." + std::to_string(1 + i % 4);
        flood.back()->connect();
    }
    EXPECT_FALSE(user.closed);
    EXPECT_EQ(h.server->connectionCount(), VessaServer::maxConnections);
    h.server->answerPairing(h.requests[0].id, true);
    h.run();
    EXPECT_EQ(user.result(), (PairingResult{PairingResult::Outcome::accepted, "Paired with Studio"}));
    ASSERT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.hellos[0].name, "Lounge");
}

// A stranger at one address sends its nonce and closes at once, three times at the start of every minute
// for ten minutes; the user's viewer asks at the half of every minute.
TEST(PairingTurns, QuestionsTakenBackAtOnceCountAgainstTheirAddressAndTheUsersViewerIsAskedEachTime) {
    ServerHarness h;
    h.start();
    int strangerQuestions = 0;
    std::vector<std::string> refusals;
    int userAsked = 0;
    for (int minute = 0; minute < 10; ++minute) {
        for (int i = 0; i < 3; ++i) {
            ScriptedViewer stranger(h);
            stranger.address = "198.51.100.66";
            stranger.open(false, makeHello("Stranger", modernFeatures));
            if (stranger.count(MessageType::pairBegin) == 1) {
                const std::size_t before = h.requests.size();
                stranger.sendNonce();
                strangerQuestions += static_cast<int>(h.requests.size() - before);
            } else if (const auto result = stranger.result()) {
                refusals.push_back(result->message);
            }
            stranger.channel->close();
            h.run();
            h.advance(1);
        }
        h.advance(27);
        ScriptedViewer user(h);
        user.address = "192.0.2.10";
        user.open(false, makeHello("Lounge", modernFeatures));
        if (user.count(MessageType::pairBegin) == 1) {
            const std::size_t before = h.requests.size();
            user.sendNonce();
            userAsked += static_cast<int>(h.requests.size() - before);
        }
        // Nobody answers; the viewer gives up after a while.
        h.advance(10);
        user.channel->close();
        h.run();
        h.advance(20);
    }
    EXPECT_EQ(userAsked, 10);
    EXPECT_GE(strangerQuestions, 2);
    EXPECT_LE(strangerQuestions, 6);
    // The refusals say how long the bar has still to run, up to the eight minutes of the last.
    for (const std::string wait : {"a minute", "2 minutes", "4 minutes", "8 minutes"}) {
        EXPECT_GE(
            std::ranges::count(refusals, "Studio was asked to pair too often; try again in " + wait + "."), 1)
            << wait << ": " << ::testing::PrintToString(refusals);
    }
}

} // namespace
} // namespace kestrova

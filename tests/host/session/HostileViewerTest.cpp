#include "core/messages/Heartbeat.h"
#include "core/messages/ViewerStats.h"
#include "host/session/StreamPipeline.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeFrameEncoder.h"
#include "tests/host/session/PipelineHarness.h"
#include "tests/host/session/ScriptedViewer.h"

#include <algorithm>

#include <gtest/gtest.h>

// Viewers that a conforming viewer never is, met by the server (and its pipeline) on virtual time: one
// that stops reading, one that acknowledges blindly, one that holds a pairing open, and peers that make
// the host write a line as often as they like.

namespace kestrova {
namespace {

using test::makeHello;
using test::modernFeatures;
using test::ScriptedViewer;
using test::ServerHarness;

std::shared_ptr<const PixelBuffer> greyPicture(int width, int height, std::uint8_t grey) {
    auto bytes =
        std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4, grey);
    auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
    return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
}

// MARK: A viewer that stops reading

// The server with the real pipeline streaming to it, as the controller wires them, on the harness's queue.
class Streaming : public ::testing::Test {
protected:
    static constexpr int width = 640;
    static constexpr int height = 384;

    void SetUp() override {
        h.start();
        StreamPipeline::Parts parts;
        parts.core = &h.queue;
        parts.main = &h.queue;
        parts.clock = &h.clock;
        parts.encoder = std::make_shared<test::FakeFrameEncoder>();
        parts.packer = std::make_shared<FramePacker>(*pool);
        parts.target = h.server;
        pipeline = StreamPipeline::make(parts, StreamPipeline::Settings{0.4, 64, false});
        // Flat pictures would compress to almost nothing; these frames weigh what a busy picture weighs.
        pipeline->setCompression(false);
        h.server->onAck = [this](std::uint32_t id) { pipeline->frameAcknowledged(id); };
    }

    void TearDown() override { pipeline.reset(); }

    // A known viewer of the stream's size, streaming; its host sends are confirmed only while it reads.
    void stream(ScriptedViewer& viewer) {
        h.store->add(viewer.publicKey(), "Desk");
        viewer.connect(true);
        viewer.sendOffer();
        viewer.sendFollowUp(true);
        Hello hello = makeHello("Desk", modernFeatures);
        hello.pixelWidth = width;
        hello.pixelHeight = height;
        viewer.sendHello(hello);
        ASSERT_TRUE(h.server->hasStreamingPeer());
        pipeline->beginStreaming(h.server->token(), width, height, true, StreamColour::displayP3);
        h.run();
    }

    static std::size_t pictureBytes() {
        const std::size_t tiles = std::size_t{(width + 63) / 64} * ((height + 63) / 64);
        return tiles * (Vessa::tileBytes + 8);
    }

    ServerHarness h;
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
    std::shared_ptr<StreamPipeline> pipeline;
};

TEST_F(Streaming, APairedViewerThatStopsReadingIsDroppedHoweverItPingsAndAcknowledges) {
    ScriptedViewer viewer(h);
    stream(viewer);
    viewer.held->holding = true;

    // Thirty seconds of a changing picture at 60 Hz and sound at 192 KB/s, while the viewer answers
    // every ping and acknowledges each id the host might have sent.
    const std::vector<std::uint8_t> sound =
        makeMessage(MessageType::audio, std::vector<std::uint8_t>(3200, 1));
    std::size_t mostQueued = 0;
    double droppedAfter = -1;
    std::uint32_t nextAck = 1;
    for (int tick = 1; tick <= 30 * 60 && !viewer.closed; ++tick) {
        pipeline->frameCaptured(greyPicture(width, height, static_cast<std::uint8_t>(tick)), std::nullopt,
                                false);
        h.server->sendRealtime(sound);
        if (!viewer.closed) {
            viewer.ack(nextAck++);
        }
        if (tick % 60 == 0 && !viewer.closed) {
            viewer.send(MessageType::ping, {});
        }
        h.advance(1.0 / 60);
        mostQueued = std::max(mostQueued, h.server->queuedBytes());
        if (viewer.closed) {
            droppedAfter = tick / 60.0;
        }
    }

    ASSERT_GT(droppedAfter, 0) << "never dropped";
    EXPECT_LE(droppedAfter, ServerPeer::readPatience + 2);
    EXPECT_LE(mostQueued, VessaServer::backlogBaseBytes + VessaServer::picturesQueued * pictureBytes());
    EXPECT_EQ(h.server->connectionCount(), 0U);
    EXPECT_EQ(h.server->queuedBytes(), 0U);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: Desk stopped reading"));
    EXPECT_EQ(h.disconnects, 1);
}

TEST_F(Streaming, AViewerThatFallsMoreThanAFewPicturesBehindIsDroppedAtOnce) {
    ScriptedViewer viewer(h);
    stream(viewer);
    viewer.held->holding = true;
    const std::size_t limit = VessaServer::backlogBaseBytes + VessaServer::picturesQueued * pictureBytes();
    const std::vector<std::uint8_t> big =
        makeMessage(MessageType::frame, std::vector<std::uint8_t>(1 << 20, 7));
    std::size_t sends = 0;
    while (!viewer.closed && sends < 100) {
        h.server->sendToStream(big);
        ++sends;
        EXPECT_LE(h.server->queuedBytes(), limit);
        h.run();
    }
    EXPECT_TRUE(viewer.closed);
    EXPECT_LE(sends, limit / big.size() + 1);
    EXPECT_TRUE(h.logged("Dropping a viewer connection: Desk stopped reading"));
}

TEST_F(Streaming, AViewerThatReadsSlowlyButSteadilyStays) {
    ScriptedViewer viewer(h);
    stream(viewer);
    viewer.held->holding = true;
    // The network takes one waiting send every few seconds: slow, but never stalled.
    for (int second = 1; second <= 20; ++second) {
        pipeline->frameCaptured(greyPicture(width, height, static_cast<std::uint8_t>(second)), std::nullopt,
                                false);
        if (second % 3 == 0 && !viewer.held->held.empty()) {
            auto taken = std::move(viewer.held->held.front());
            viewer.held->held.erase(viewer.held->held.begin());
            if (taken) {
                taken(std::nullopt);
            }
        }
        viewer.send(MessageType::ping, {});
        h.advance(1);
    }
    EXPECT_FALSE(viewer.closed);
    EXPECT_EQ(h.server->connectionCount(), 1U);
}

// MARK: Acknowledgements of what was never sent

TEST(BlindAcknowledgements, NeitherPaceTheStreamNorPostponeItsRecovery) {
    test::PipelineHarness h;
    h.target->holdTaken = true;
    h.begin(256, 128);
    h.capture(std::nullopt);
    h.capture(std::nullopt);
    h.capture(std::nullopt);
    ASSERT_EQ(h.frames().size(), 2U);
    const std::uint32_t first = h.frames()[0].id;

    // Ids sent but still waiting in the host, and ids never sent at all.
    h.clock.advance(2);
    for (const std::uint32_t id : {first, first + 1, first + 2, first + 3, 99999U}) {
        h.pipeline->frameAcknowledged(id);
    }
    EXPECT_EQ(h.frames().size(), 2U) << "no third picture went out";
    h.clock.advance(1.2);
    h.pipeline->checkAcks();
    EXPECT_TRUE(
        h.logged("No acknowledgement from the viewer for 3 s with 2 frames in flight; sending a full frame"));

    // Once the network has taken a picture, its acknowledgement counts.
    const std::size_t sent = h.frames().size();
    ASSERT_EQ(sent, 3U);
    for (auto& taken : h.target->waiting) {
        taken();
    }
    h.target->waiting.clear();
    h.capture(std::nullopt);
    ASSERT_EQ(h.frames().size(), 4U);
    h.capture(std::nullopt);
    EXPECT_EQ(h.frames().size(), 4U);
    for (auto& taken : h.target->waiting) {
        taken();
    }
    h.pipeline->frameAcknowledged(h.frames()[2].id);
    EXPECT_EQ(h.frames().size(), 5U);
}

// MARK: Pairing held open

class HeldPairing : public ::testing::Test {
protected:
    void SetUp() override { h.start(); }

    ServerHarness h;
};

TEST_F(HeldPairing, AnUnknownKeyHoldingAPairingIsEndedAtTheLimitAndAnotherViewerThenPairs) {
    ScriptedViewer holder(h);
    holder.open(false, makeHello("Holder", modernFeatures));
    holder.sendNonce();
    ASSERT_EQ(h.requests.size(), 1U);

    // Meanwhile another viewer is told the host is busy.
    ScriptedViewer early(h);
    early.open(false, makeHello("Early", modernFeatures));
    ASSERT_TRUE(early.result());
    EXPECT_EQ(early.result()->outcome, PairingResult::Outcome::busy);

    // Pairing with the prompt up, then pinging every second: the seconds until the host ends it.
    const int held = holder.secondsUntilClosed(200, [&] { holder.send(MessageType::ping, {}); });
    EXPECT_GT(held, static_cast<int>(PairingGate::answerLimitSeconds) - 1);
    EXPECT_LE(held, static_cast<int>(PairingGate::answerLimitSeconds) + 2);
    // The prompt closes as for a viewer that went away.
    EXPECT_EQ(h.cancelled, std::vector<int>{h.requests.front().id});
    ASSERT_FALSE(h.notices.empty());
    EXPECT_EQ(h.notices.back(), std::nullopt);
    EXPECT_TRUE(h.logged("Pairing with Holder ended: no answer in time"));

    ScriptedViewer next(h);
    next.open(false, makeHello("Next", modernFeatures));
    EXPECT_EQ(next.count(MessageType::pairBegin), 1U);
    next.sendNonce();
    ASSERT_EQ(h.requests.size(), 2U);
    h.server->answerPairing(h.requests.back().id, true);
    h.run();
    EXPECT_EQ(h.hellos.size(), 1U);
    EXPECT_EQ(h.hellos.front().name, "Next");

    // And the one cut off may ask again at once.
    ScriptedViewer again(h, holder.identity());
    again.open(false, makeHello("Holder", modernFeatures));
    EXPECT_EQ(again.count(MessageType::pairBegin), 1U);
}

TEST_F(HeldPairing, OnlyAFewQuestionsAMinuteArePutToTheUser) {
    std::vector<std::string> busy;
    for (int i = 0; i < 20; ++i) {
        ScriptedViewer viewer(h);
        viewer.open(false, makeHello("Viewer " + std::to_string(i), modernFeatures));
        if (viewer.count(MessageType::pairBegin) == 1) {
            viewer.sendNonce();
        } else if (viewer.result()) {
            busy.push_back(viewer.result()->message);
        }
        viewer.channel->close();
        h.advance(2);
    }
    EXPECT_EQ(h.requests.size(), PairingGate::requestsPerMinute);
    ASSERT_FALSE(busy.empty());
    EXPECT_EQ(busy.front(), "Studio was asked to pair too often; try again in a minute.");
    // A minute after the first question the next may be put.
    h.advance(60);
    ScriptedViewer later(h);
    later.open(false, makeHello("Later", modernFeatures));
    EXPECT_EQ(later.count(MessageType::pairBegin), 1U);
}

// MARK: Pairing without its nonce

// A stranger at one address starts pairing and never sends its nonce, reconnecting at once whenever its
// connection ends, for three minutes; a real viewer at another address asks to pair every 20 seconds.
TEST(PairingWithoutItsNonce, AStrangerHoldsTheSlotAFewSecondsAtMostAndARealViewerIsAskedSoon) {
    struct Case {
        std::string name;
        // Seconds after its pairing began that the stranger ends it itself; absent: it pings on.
        std::optional<double> closesAfter;
    };
    const Case cases[] = {
        {"a stranger that pings until the host ends it", std::nullopt},
        {"a stranger that ends it itself just before the limit", PairingGate::nonceLimitSeconds - 0.5},
    };
    const double step = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness fresh;
        fresh.start();
        const X25519PrivateKey lounge = X25519PrivateKey::generate();
        std::unique_ptr<ScriptedViewer> stranger;
        double began = 0;
        std::vector<double> holds;
        int tries = 0;
        int askedOnTry = 0;
        for (int i = 0; i < static_cast<int>(180 / step); ++i) {
            const double now = fresh.clock.now();
            if (stranger && !stranger->closed && stranger->count(MessageType::pairBegin) == 1 &&
                c.closesAfter && now - began >= *c.closesAfter) {
                stranger->channel->close();
                fresh.run();
            }
            if (stranger && stranger->closed && stranger->count(MessageType::pairBegin) == 1) {
                holds.push_back(now - began);
            }
            if (!stranger || stranger->closed) {
                // A new key each time: keys cost nothing.
                stranger = std::make_unique<ScriptedViewer>(fresh);
                stranger->address = "192.0.2.66";
                stranger->open(false, makeHello("Stranger", modernFeatures));
                began = now;
            } else {
                stranger->send(MessageType::ping, {});
            }
            if (i % static_cast<int>(20 / step) == 0 && askedOnTry == 0) {
                ++tries;
                ScriptedViewer viewer(fresh, lounge);
                viewer.address = "192.0.2.10";
                viewer.open(false, makeHello("Lounge", modernFeatures));
                if (viewer.count(MessageType::pairBegin) == 1) {
                    viewer.sendNonce();
                    if (!fresh.requests.empty()) {
                        askedOnTry = tries;
                        fresh.server->answerPairing(fresh.requests.back().id, true);
                        fresh.run();
                    }
                } else {
                    EXPECT_EQ(viewer.result()->outcome, PairingResult::Outcome::busy);
                }
            }
            fresh.advance(step);
        }
        EXPECT_GE(askedOnTry, 1);
        EXPECT_LE(askedOnTry, 2);
        // Only the real viewer's question was put, and it streams.
        EXPECT_EQ(fresh.requests.size(), 1U);
        EXPECT_TRUE(
            std::ranges::all_of(fresh.requests, [](const auto& r) { return r.viewerName == "Lounge"; }));
        EXPECT_EQ(fresh.hellos.size(), 1U);
        EXPECT_TRUE(
            std::ranges::all_of(fresh.hellos, [](const Hello& hello) { return hello.name == "Lounge"; }));
        // The stranger took the slot now and then, and each time a few seconds at most: the keep-alive
        // that ends it runs every second.
        EXPECT_GE(holds.size(), 3U);
        for (const double held : holds) {
            EXPECT_LE(held, PairingGate::nonceLimitSeconds + Heartbeat::interval);
        }
        EXPECT_FALSE(fresh.logged("Pairing with Stranger ended: no answer in time"));
    }
}

TEST_F(HeldPairing, AnAddressWhosePairingsLapseBeforeTheNonceIsBarredFromTheSecondOnLongerEachTime) {
    const auto lapse = [this](const std::string& address) {
        ScriptedViewer viewer(h);
        viewer.address = address;
        viewer.open(false, makeHello("Tablet", modernFeatures));
        EXPECT_EQ(viewer.count(MessageType::pairBegin), 1U) << address;
        // Pinging, but without its nonce: ended by the host, quietly, without a question.
        const int held = viewer.secondsUntilClosed(100, [&] { viewer.send(MessageType::ping, {}); });
        EXPECT_GT(held, static_cast<int>(PairingGate::nonceLimitSeconds) - 1) << address;
        EXPECT_LE(held, static_cast<int>(PairingGate::nonceLimitSeconds + Heartbeat::interval)) << address;
    };
    const auto asks = [this](const std::string& address) {
        ScriptedViewer viewer(h);
        viewer.address = address;
        viewer.open(false, makeHello("Tablet", modernFeatures));
        const bool began = viewer.count(MessageType::pairBegin) == 1;
        if (!began) {
            EXPECT_EQ(viewer.result(),
                      (PairingResult{PairingResult::Outcome::busy,
                                     "Studio was asked to pair too often; try again in a minute."}));
            EXPECT_TRUE(viewer.closed);
            return false;
        }
        // Its nonce: the question is put, and a pairing the user answers counts for nothing.
        const std::size_t requests = h.requests.size();
        viewer.sendNonce();
        EXPECT_EQ(h.requests.size(), requests + 1);
        h.server->answerPairing(h.requests.back().id, true);
        viewer.channel->close();
        h.run();
        return true;
    };
    const std::string tablet = "192.0.2.10";
    lapse(tablet);
    // The first costs nothing: a viewer that was slow once pairs again at once.
    EXPECT_TRUE(asks(tablet));

    lapse(tablet);
    EXPECT_FALSE(asks(tablet));
    // Another address is not barred.
    EXPECT_TRUE(asks("192.0.2.11"));
    h.advance(PairingGate::cutOffBarSeconds - 1);
    EXPECT_FALSE(asks(tablet));
    h.advance(60);
    EXPECT_TRUE(asks(tablet));

    // The third bars for twice as long.
    lapse(tablet);
    h.advance(PairingGate::cutOffBarSeconds + 1);
    EXPECT_FALSE(asks(tablet));
    h.advance(PairingGate::cutOffBarSeconds);
    EXPECT_TRUE(asks(tablet));
    EXPECT_FALSE(h.logged("Pairing with Tablet ended: no answer in time"));
}

// MARK: Lines a peer causes at will

TEST(PeerLines, TenThousandStatisticsGiveAFewLinesAndCountTheRest) {
    ServerHarness h;
    h.start();
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    viewer.open(true, makeHello("Desk", modernFeatures));
    ASSERT_EQ(h.hellos.size(), 1U);
    ViewerStats stats;
    stats.seconds = 2;
    stats.frames = 120;
    stats.bytes = 1000000;
    const std::vector<std::uint8_t> payload = stats.encoded();
    // 10,000 reports over 100 seconds.
    for (int i = 0; i < 10000; ++i) {
        viewer.send(MessageType::viewerStats, payload);
        h.clock.advance(0.01);
    }
    const std::size_t lines = h.linesStartingWith("Viewer: ");
    EXPECT_GE(lines, 2U);
    EXPECT_LE(lines, static_cast<std::size_t>(100 / VessaServer::statisticsLineSeconds) + 2);
    EXPECT_GT(h.log.linesAndLeftOut("Viewer: "), 9000);
    EXPECT_LE(h.log.linesAndLeftOut("Viewer: "), 10000);
    EXPECT_EQ(h.viewerStats.size(), 10000U);
}

TEST(PeerLines, TenThousandOldHellosFromOneAddressGiveAFewLines) {
    ServerHarness h;
    h.start();
    const Hello old = makeHello("Old", ViewerFeatures{ViewerFeatures::heartbeat}, 50);
    // 10,000 connections over 100 seconds.
    for (int i = 0; i < 10000; ++i) {
        ScriptedViewer viewer(h);
        viewer.connect();
        viewer.sendPlain(MessageType::hello, old.encoded());
        viewer.channel->close();
        h.run();
        h.clock.advance(0.01);
    }
    EXPECT_EQ(h.server->connectionCount(), 0U);
    const std::size_t lines = h.linesStartingWith("Old runs Kestrova Viewer build 50, which can't pair");
    EXPECT_GE(lines, 2U);
    EXPECT_LE(lines, static_cast<std::size_t>(100 / VessaServer::legacyLineSeconds) + 2);
    EXPECT_GT(h.log.linesAndLeftOut("Old runs "), 9000);
}

TEST(PeerLines, TenThousandPairingStartsEndedBeforeTheNonceGiveAFewLinesAndCountTheRest) {
    struct Case {
        std::string name;
        std::optional<std::string> address;
        // Pairings begun of the 10,000 tries, at least and at most.
        std::size_t fewestStarts;
        std::size_t mostStarts;
    };
    const Case cases[] = {
        {"from one address, which its lapsed pairings soon bar", "192.0.2.66", 2, 10},
        {"from no address the host can tell, which nothing bars", std::nullopt, 10000, 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h;
        h.start();
        std::vector<double> starts;
        const X25519PrivateKey stranger = X25519PrivateKey::generate();
        // 10,000 tries over 100 seconds, each ended by the stranger as soon as its pairing began.
        for (int i = 0; i < 10000; ++i) {
            ScriptedViewer viewer(h, stranger);
            viewer.address = c.address;
            viewer.open(false, makeHello("Stranger", modernFeatures));
            if (viewer.count(MessageType::pairBegin) == 1) {
                starts.push_back(h.clock.now());
            }
            viewer.channel->close();
            h.run();
            h.advance(0.01);
        }
        EXPECT_EQ(h.server->connectionCount(), 0U);
        EXPECT_GE(starts.size(), c.fewestStarts);
        EXPECT_LE(starts.size(), c.mostStarts);
        const std::size_t lines = h.linesStartingWith("Stranger (key ");
        EXPECT_GE(lines, 2U);
        EXPECT_LE(lines, static_cast<std::size_t>(100 / PairingGate::pairingLineSeconds) + 2);
        // Every start is a line or counted in a later one, but for those after the last line.
        const double end = h.clock.now();
        const auto recent = std::count_if(starts.begin(), starts.end(), [end](double time) {
            return end - time < PairingGate::pairingLineSeconds;
        });
        const long long counted = h.log.linesAndLeftOut("Stranger (key ");
        EXPECT_LE(counted, static_cast<long long>(starts.size()));
        EXPECT_GE(counted, static_cast<long long>(starts.size()) - recent);
    }
}

TEST(PeerLines, TenThousandBadColourProfilesGiveAFewLinesAndCountTheRest) {
    ServerHarness h;
    h.start();
    ScriptedViewer viewer(h);
    h.store->add(viewer.publicKey(), "Desk");
    viewer.open(true, makeHello("Desk", modernFeatures));
    ASSERT_EQ(h.hellos.size(), 1U);
    // 10,000 profiles with no ICC signature over 100 seconds.
    for (int i = 0; i < 10000; ++i) {
        viewer.send(MessageType::colourProfile, std::vector<std::uint8_t>(200, 0));
        h.clock.advance(0.01);
    }
    EXPECT_FALSE(viewer.closed);
    EXPECT_TRUE(h.profiles.empty());
    const std::size_t lines = h.linesStartingWith("Colour: ignoring a bad profile");
    EXPECT_GE(lines, 2U);
    EXPECT_LE(lines, static_cast<std::size_t>(100 / VessaServer::colourLineSeconds) + 2);
    EXPECT_GT(h.log.linesAndLeftOut("Colour: ignoring a bad profile"), 9000);
    EXPECT_LE(h.log.linesAndLeftOut("Colour: ignoring a bad profile"), 10000);
}

// The line is held back per viewer: a viewer that reconnects does not start it again.
TEST(PeerLines, BadColourProfilesFromAViewerThatKeepsReconnectingGiveOneLineAWhile) {
    ServerHarness h;
    h.start();
    const X25519PrivateKey desk = X25519PrivateKey::generate();
    h.store->add(desk.publicKey(), "Desk");
    for (int i = 0; i < 5; ++i) {
        ScriptedViewer viewer(h, desk);
        viewer.open(true, makeHello("Desk", modernFeatures));
        viewer.send(MessageType::colourProfile, std::vector<std::uint8_t>(200, 0));
        viewer.channel->close();
        h.run();
        h.advance(1);
    }
    EXPECT_EQ(h.hellos.size(), 5U);
    EXPECT_EQ(h.linesStartingWith("Colour: ignoring a bad profile"), 1U);
    // Another viewer has lines of its own.
    ScriptedViewer lounge(h);
    h.store->add(lounge.publicKey(), "Lounge");
    lounge.open(true, makeHello("Lounge", modernFeatures));
    lounge.send(MessageType::colourProfile, std::vector<std::uint8_t>(200, 0));
    EXPECT_EQ(h.linesStartingWith("Colour: ignoring a bad profile"), 2U);
}

} // namespace
} // namespace kestrova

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

// The number in "(N more like it left out)" at the end of a line, 0 without one.
long long leftOutOf(const std::string& line) {
    const std::string tail = " more like it left out)";
    if (!line.ends_with(tail)) {
        return 0;
    }
    const std::size_t open = line.rfind('(');
    return std::stoll(line.substr(open + 1, line.size() - tail.size() - open - 1));
}

// Lines starting with `start`, and the lines they say were left out, together.
long long linesAndLeftOut(const ServerHarness& h, const std::string& start) {
    long long total = 0;
    for (const std::string& line : h.log.lines()) {
        if (line.starts_with(start)) {
            total += 1 + leftOutOf(line);
        }
    }
    return total;
}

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
    EXPECT_GT(linesAndLeftOut(h, "Viewer: "), 9000);
    EXPECT_LE(linesAndLeftOut(h, "Viewer: "), 10000);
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
    EXPECT_GT(linesAndLeftOut(h, "Old runs "), 9000);
}

} // namespace
} // namespace kestrova

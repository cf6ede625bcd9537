#include "core/channel/MessageChannel.h"
#include "core/messages/ProtocolError.h"
#include "tests/core/channel/ChannelTestSupport.h"
#include "tests/fakes/StandInCrypto.h"
#include "tests/fakes/SteppingClock.h"
#include "tests/support/Bytes.h"

#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::Heard;
using test::keyOf;
using test::pattern;
using test::plainMessage;
using test::sealedMessage;
using test::TransportKind;

const SymmetricKey toChannel = keyOf(5);
const SymmetricKey fromChannel = keyOf(6);

constexpr std::uint8_t ping = wireValue(MessageType::ping);

// What the error of a close was: its type and text.
std::string kindAndText(const MessageChannel::Error& error) {
    if (!error) {
        return "none";
    }
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError& network) {
        return std::string("network: ") + network.what();
    } catch (const ProtocolError& protocol) {
        return std::string("protocol: ") + protocol.what();
    } catch (const std::exception& other) {
        return std::string("other: ") + other.what();
    }
}

// A channel on one end of an in-memory pair whose connection the test can reach.
struct MemoryRig {
    VirtualClock clock;
    ManualQueue queue{clock};
    std::shared_ptr<MemoryConnection> near;
    std::shared_ptr<MemoryConnection> far;
    std::shared_ptr<MessageChannel> channel;
    std::vector<std::string> closes;
    Heard heard;

    explicit MemoryRig(Clock* timing = nullptr, Crypto& crypto = systemCrypto()) {
        std::tie(near, far) = MemoryConnection::makePair();
        channel = MessageChannel::make(near, timing ? *timing : clock, crypto);
        heard.attach(*channel);
        channel->onClose = [this](MessageChannel::Error error) { closes.push_back(kindAndText(error)); };
        far->start(queue);
        channel->start(queue);
    }
    ~MemoryRig() {
        if (channel) {
            channel->close();
        }
    }
    void settle() {
        while (queue.runDue() > 0) {
        }
    }
    // Whether the far end, reading, finds the connection ended with nothing more to read.
    bool farReadsTheEnd() {
        bool ended = false;
        far->receive(
            1, [&](Bytes bytes, bool end, std::optional<NetworkError>) { ended = end && bytes.empty(); });
        settle();
        return ended;
    }
};

TEST(MessageChannelEnds, AWaitingConnectionClosesTheChannelWithItsError) {
    MemoryRig rig;
    rig.settle();
    rig.near->enterWaiting(NetworkError(std::make_error_code(std::errc::network_unreachable)));
    rig.settle();
    EXPECT_EQ(rig.closes, std::vector<std::string>{"network: Network is unreachable"});
    EXPECT_TRUE(rig.channel->isClosed());
}

TEST(MessageChannelEnds, AFailedConnectionClosesTheChannelOnce) {
    MemoryRig rig;
    rig.settle();
    rig.near->fail(NetworkError(std::make_error_code(std::errc::connection_reset)));
    rig.settle();
    // The failed state and the failed receive both report; only the first counts.
    EXPECT_EQ(rig.closes, std::vector<std::string>{"network: Connection reset by peer"});
}

TEST(MessageChannelEnds, AResetByThePeerClosesWithTheSystemsError) {
    test::TcpTransport transport;
    auto [channel, peer] = transport.rawPair();
    ASSERT_TRUE(channel);
    std::vector<std::string> closes;
    bool ready = false;
    transport.onQueue([&, channel = channel] {
        channel->onClose = [&](MessageChannel::Error error) { closes.push_back(kindAndText(error)); };
        channel->start(transport.queue(), [&] { ready = true; });
    });
    ASSERT_TRUE(transport.waitUntil([&] { return ready; }));
    peer->write(test::header(ping, 0, 100)); // the channel waits inside a payload
    static_cast<test::SocketPeer&>(*peer).reset();
    ASSERT_TRUE(transport.waitUntil([&] { return !closes.empty(); }));
    transport.settle();
    EXPECT_EQ(closes, std::vector<std::string>{"network: Connection reset by peer"});
    transport.onQueue([&, channel = channel] { channel->close(); });
}

// Each open is timed on the channel's clock; SteppingClock moves a quarter second every time it is read.
TEST(MessageChannelEnds, TimeSpentOpeningIsSummedUntilTaken) {
    test::SteppingClock clock;
    MemoryRig rig(&clock);
    rig.channel->encrypt(fromChannel, toChannel);
    RecordCipher sealer(toChannel);
    // Sealed in this order: each takes the next nonce.
    Bytes first = sealedMessage(sealer, ping, {});
    const Bytes unknown = sealedMessage(sealer, 30, pattern(10, 1));
    first.insert(first.end(), unknown.begin(), unknown.end());
    rig.far->send(first, {});
    rig.far->send(sealedMessage(sealer, ping, pattern(100, 2)), {});
    rig.settle();
    EXPECT_EQ(rig.heard.lines.size(), 2U);
    EXPECT_DOUBLE_EQ(rig.channel->takeOpenTime(), 0.75);
    EXPECT_DOUBLE_EQ(rig.channel->takeOpenTime(), 0.0);
}

TEST(MessageChannelEnds, APlainChannelSpendsNoTimeOpening) {
    test::SteppingClock clock;
    MemoryRig rig(&clock);
    rig.far->send(plainMessage(ping, {}), {});
    rig.settle();
    EXPECT_EQ(rig.heard.lines.size(), 1U);
    EXPECT_DOUBLE_EQ(rig.channel->takeOpenTime(), 0.0);
}

TEST(MessageChannelEnds, ASealingFailureClosesWithTheCiphersErrorAndSendsNothing) {
    test::StandInCrypto crypto;
    crypto.failingCipher = true;
    MemoryRig rig(nullptr, crypto);
    rig.channel->encrypt(fromChannel, toChannel);
    bool completed = false;
    rig.channel->send(makeMessage(MessageType::ping, {}), [&] { completed = true; });
    rig.settle();
    EXPECT_EQ(rig.closes, std::vector<std::string>{"protocol: the cipher failed"});
    EXPECT_FALSE(completed);
    EXPECT_EQ(rig.far->unreadByteCount(), 0U);
}

TEST(MessageChannelEnds, DestroyingAChannelDoesNotReportAClose) {
    MemoryRig rig;
    rig.settle();
    std::weak_ptr<MessageChannel> weak = rig.channel;
    rig.near.reset();
    rig.channel.reset();
    EXPECT_TRUE(weak.expired());
    rig.settle();
    EXPECT_TRUE(rig.closes.empty());
    // The connection went with it: the peer reads the end.
    EXPECT_TRUE(rig.farReadsTheEnd());
}

// A message that has begun to arrive does not keep a channel its owner dropped: the connection goes with
// it, and with the connection the bytes still announced.
TEST(MessageChannelEnds, ADroppedChannelGoesInTheMiddleOfAMessage) {
    MemoryRig rig;
    rig.far->send(test::concat(test::header(ping, 0, 100), pattern(40, 1)), {});
    rig.settle();
    std::weak_ptr<MessageChannel> weak = rig.channel;
    std::weak_ptr<MemoryConnection> connection = rig.near;
    rig.near.reset();
    rig.channel.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(connection.expired());
    rig.far->send(pattern(60, 2), {});
    rig.settle();
    EXPECT_TRUE(rig.heard.lines.empty());
    EXPECT_TRUE(rig.closes.empty());
    EXPECT_TRUE(rig.farReadsTheEnd());
}

// Paused, a channel reads the message under way but keeps it, and begins no other until it resumes.
TEST(MessageChannelEnds, APausedChannelKeepsTheMessageUnderWayAndWaitsForTheResume) {
    MemoryRig rig;
    rig.far->send(test::concat(test::header(ping, 0, 4), pattern(2, 1)), {});
    rig.settle();
    rig.channel->pauseReading();
    rig.far->send(
        test::concat(pattern(2, 2), test::concat(plainMessage(ping, pattern(3, 3)), plainMessage(ping, {}))),
        {});
    rig.settle();
    EXPECT_TRUE(rig.heard.lines.empty());
    EXPECT_EQ(rig.near->unreadByteCount(), 19U) << "the next messages wait in the connection";
    // Pausing twice or resuming a channel that reads changes nothing.
    rig.channel->pauseReading();
    rig.channel->resumeReading();
    rig.channel->resumeReading();
    rig.settle();
    EXPECT_EQ(rig.heard.lines, (std::vector<std::string>{"11:4", "11:3", "11:0"}));
    EXPECT_FALSE(rig.channel->isReadingPaused());
}

// A message kept while paused is dropped with the channel's end, and a resume after the end does nothing.
TEST(MessageChannelEnds, AKeptMessageGoesWithTheEnd) {
    MemoryRig rig;
    rig.channel->pauseReading();
    rig.far->send(plainMessage(ping, pattern(3, 1)), {});
    rig.settle();
    rig.channel->close();
    rig.channel->resumeReading();
    rig.settle();
    EXPECT_TRUE(rig.heard.lines.empty());
    EXPECT_EQ(rig.closes, std::vector<std::string>{"none"});
}

// Paused again before the resume's work runs, the channel keeps holding.
TEST(MessageChannelEnds, APauseAfterAResumeWins) {
    MemoryRig rig;
    rig.channel->pauseReading();
    rig.far->send(test::concat(plainMessage(ping, {}), plainMessage(ping, {})), {});
    rig.settle();
    rig.channel->resumeReading();
    rig.channel->pauseReading();
    rig.settle();
    EXPECT_TRUE(rig.heard.lines.empty());
    rig.channel->resumeReading();
    rig.settle();
    EXPECT_EQ(rig.heard.lines, (std::vector<std::string>{"11:0", "11:0"}));
}

// A handler that pauses stops reading after its own message.
TEST(MessageChannelEnds, AHandlerThatPausesStopsTheNextMessage) {
    MemoryRig rig;
    int delivered = 0;
    rig.channel->onMessage = [&](MessageType, std::vector<std::uint8_t>) {
        ++delivered;
        rig.channel->pauseReading();
    };
    rig.far->send(test::concat(plainMessage(ping, {}), plainMessage(ping, pattern(5, 1))), {});
    rig.settle();
    EXPECT_EQ(delivered, 1);
    rig.channel->resumeReading();
    rig.settle();
    EXPECT_EQ(delivered, 2);
}

class ChannelReleaseTest : public test::ChannelFixture {};

TEST_P(ChannelReleaseTest, AChannelReleasedBetweenMessagesGoesAtOnceAndThePeerSeesTheEnd) {
    auto raw = openRaw();
    raw.peer->write(plainMessage(ping, {}));
    ASSERT_TRUE(waitForLines(*raw.heard, 1));
    std::weak_ptr<MessageChannel> weak = raw.channel;
    transport->onQueue([&] { raw.channel.reset(); });
    EXPECT_TRUE(transport->waitUntil([&] { return weak.expired(); }));
    bool error = false;
    EXPECT_EQ(raw.peer->readToEnd(error), Bytes{});
    EXPECT_FALSE(error);
    EXPECT_EQ(linesOf(*raw.heard), std::vector<std::string>{"11:0"});
}

// The owner's drop in the middle of a message ends the connection too: the peer sees the end, however much
// the header announced.
TEST_P(ChannelReleaseTest, AChannelReleasedInTheMiddleOfAMessageGoesAtOnceAndThePeerSeesTheEnd) {
    auto raw = openRaw();
    raw.peer->write(plainMessage(ping, {}));
    ASSERT_TRUE(waitForLines(*raw.heard, 1));
    raw.peer->write(test::concat(test::header(ping, 0, 100), pattern(10, 1)));
    // Time for the header to be read, so that the payload read is under way; not a timed assertion.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::weak_ptr<MessageChannel> weak = raw.channel;
    transport->onQueue([&] { raw.channel.reset(); });
    EXPECT_TRUE(transport->waitUntil([&] { return weak.expired(); }));
    bool error = false;
    EXPECT_EQ(raw.peer->readToEnd(error), Bytes{});
    EXPECT_EQ(linesOf(*raw.heard), std::vector<std::string>{"11:0"});
}

INSTANTIATE_TEST_SUITE_P(Transports, ChannelReleaseTest,
                         testing::Values(TransportKind::memory, TransportKind::tcp), test::transportName);

// Whether bytes are pattern(size, seed), without a second copy of a quarter gigabyte.
bool isPattern(const Bytes& bytes, std::uint32_t seed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != static_cast<std::uint8_t>((i * 131 + seed * 7919 + (i >> 8)) & 0xFF)) {
            return false;
        }
    }
    return true;
}

// The largest frame there can be, sealed, crosses a real connection whole.
TEST(MessageChannelEnds, TheLargestFrameCrossesLoopbackSealed) {
    test::TcpTransport transport;
    constexpr std::size_t size = Vessa::maxMessageSize;
    std::size_t received = 0;
    bool intact = false;
    std::vector<std::string> closes;
    auto [sender, receiver] = transport.channelPair([&](MessageChannel& channel) {
        channel.onClose = [&](MessageChannel::Error error) { closes.push_back(kindAndText(error)); };
        channel.onMessage = [&](MessageType type, Bytes payload) {
            received = payload.size();
            intact = type == MessageType::frame && isPattern(payload, 9);
        };
    });
    ASSERT_TRUE(sender && receiver);
    transport.onQueue([&, sender = sender, receiver = receiver] {
        receiver->maxLength = Vessa::maxMessageSize;
        sender->encrypt(fromChannel, toChannel);
        receiver->encrypt(toChannel, fromChannel);
    });
    Bytes message = test::header(wireValue(MessageType::frame), 0, static_cast<std::uint32_t>(size));
    message.resize(message.size() + size);
    for (std::size_t i = 0; i < size; ++i) {
        message[8 + i] = static_cast<std::uint8_t>((i * 131 + 9 * 7919 + (i >> 8)) & 0xFF);
    }
    transport.onQueue([&, sender = sender] { sender->send(std::move(message)); });
    ASSERT_TRUE(transport.waitUntil([&] { return received > 0 || !closes.empty(); }));
    EXPECT_EQ(closes, std::vector<std::string>{});
    EXPECT_EQ(received, size);
    EXPECT_TRUE(intact);
    transport.onQueue([&, sender = sender, receiver = receiver] {
        sender->close();
        receiver->close();
    });
}

} // namespace
} // namespace kestrova

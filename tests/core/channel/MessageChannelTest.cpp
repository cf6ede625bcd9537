/*
 * Drives a MessageChannel from the far end of its connection and checks framing, size limits,
 * sealing, closing and lifetime. In most tests the peer reads or writes wire bytes directly,
 * sealing them with its own RecordCipher, while the channel runs on the transport's queue and its
 * events are logged as lines: "11:1" is a kind and a payload size, "close: first" an error.
 * Ciphers count nonces, so records have to be sealed in the order they are written. One table of
 * limits feeds both the bare header check and the test over a live channel.
 */
#include "core/channel/MessageChannel.h"

#include "core/messages/Goodbye.h"
#include "core/messages/ProtocolError.h"
#include "tests/core/channel/ChannelTestSupport.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/Bytes.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;
using test::ChannelFixture;
using test::header;
using test::Heard;
using test::keyOf;
using test::pattern;
using test::plainMessage;
using test::sealedMessage;
using test::TransportKind;

// The encrypt call takes the sealing key first, so the channel under test gets fromChannel, then
// toChannel, and a channel at the far end gets them reversed.
const SymmetricKey toChannel = keyOf(1);   // what the peer seals, the channel opens
const SymmetricKey fromChannel = keyOf(2); // what the channel seals, the peer opens

constexpr std::uint8_t ping = wireValue(MessageType::ping);
constexpr std::uint8_t frame = wireValue(MessageType::frame);
constexpr std::uint8_t update = wireValue(MessageType::update);
constexpr std::uint8_t goodbye = wireValue(MessageType::goodbye);

// One row of the limit table: the channel's limits and encryption, the header a peer sends, and the
// error it must close with ("" when the header passes).
struct LimitCase {
    const char* what;
    std::int64_t maxLength;
    std::optional<std::pair<MessageType, std::int64_t>> entry;
    bool encrypted;
    std::uint8_t type;
    std::uint8_t flags;
    // The length as written in the header. It may exceed the limit by 16, the size of a seal's
    // tag, whether or not the message is sealed: under a limit of 65536, 65552 passes and 65553 is
    // refused.
    std::uint32_t length;
    const char* error;
};

constexpr std::int64_t ceiling = 268705804; // the largest frame payload
// Ties the written-out number to the constant the channel uses. If that constant moves, the build
// stops here and the rows built on ceiling don't quietly test the wrong edge.
static_assert(Vessa::maxMessageSize == ceiling);

// A kind's limit is the larger of maxLength and its own entry, capped at the ceiling. So a ping
// entry of 10 under 100000 still lets 100016 through, and a maxLength of 536870912 behaves like
// 268705804. Only the lowest flag bit marks a sealed message: 0xFE counts as plain and 0xFF as
// sealed. When a header breaks both rules, the size error wins, as with the unsealed ping of 65553
// on an encrypted channel.
const LimitCase limitCases[] = {
    {"default limit, plain, at the limit", 65536, {}, false, ping, 0, 65552, ""},
    {"default limit, plain, one over", 65536, {}, false, ping, 0, 65553, "message too large"},
    {"default limit, sealed, at the limit", 65536, {}, true, ping, 1, 65552, ""},
    {"default limit, sealed, one over", 65536, {}, true, ping, 1, 65553, "message too large"},
    {"update entry, update at its limit",
     65536,
     {{MessageType::update, 33554432}},
     true,
     update,
     1,
     33554448,
     ""},
    {"update entry, update one over",
     65536,
     {{MessageType::update, 33554432}},
     true,
     update,
     1,
     33554449,
     "message too large"},
    {"update entry, other kinds unchanged",
     65536,
     {{MessageType::update, 33554432}},
     true,
     frame,
     1,
     65552,
     ""},
    {"update entry, other kinds one over",
     65536,
     {{MessageType::update, 33554432}},
     true,
     frame,
     1,
     65553,
     "message too large"},
    {"a raised limit stops at the ceiling", 536870912, {}, true, frame, 1, ceiling + 16, ""},
    {"one over the ceiling", 536870912, {}, true, frame, 1, ceiling + 17, "message too large"},
    {"the ceiling as the limit, plain", Vessa::maxMessageSize, {}, false, frame, 0, ceiling + 16, ""},
    {"the ceiling as the limit, one over",
     Vessa::maxMessageSize,
     {},
     false,
     frame,
     0,
     ceiling + 17,
     "message too large"},
    {"above 256 MiB + 16", 536870912, {}, false, frame, 0, 268435473, ""},
    {"an entry never lowers the limit", 100000, {{MessageType::ping, 10}}, false, ping, 0, 100016, ""},
    {"type 0 has the plain limit", 65536, {}, false, 0, 0, 65553, "message too large"},
    {"type 30 has the plain limit", 65536, {}, false, 30, 0, 65552, ""},
    {"the largest length",
     std::numeric_limits<std::int64_t>::max(),
     {},
     false,
     frame,
     0,
     0xFFFFFFFF,
     "message too large"},
    {"plain header on an encrypted channel", 65536, {}, true, ping, 0, 4, "unencrypted message"},
    {"sealed header on a plain channel", 65536, {}, false, ping, 1, 20, "unexpected sealed message"},
    {"flag bits 1-7 mean nothing, plain", 65536, {}, false, ping, 0xFE, 4, ""},
    {"flag bits 1-7 mean nothing, sealed", 65536, {}, false, ping, 0xFF, 20, "unexpected sealed message"},
    {"flag bits 1-7 do not seal", 65536, {}, true, ping, 0xFE, 20, "unencrypted message"},
    {"size is checked before sealing", 65536, {}, true, ping, 0, 65553, "message too large"},
};

// Used by the header-only test and the live one, so a row means the same state in both. The entry
// is added beside maxLength, which keeps applying to the other kinds.
void applyLimits(MessageChannel& channel, const LimitCase& row) {
    channel.maxLength = row.maxLength;
    if (row.entry) {
        channel.maxLengthByType[row.entry->first] = row.entry->second;
    }
    if (row.encrypted) {
        channel.encrypt(fromChannel, toChannel);
    }
}

// Turns the outcome into the table's form: the error's text, or an empty string when the action
// ends normally. Only ProtocolError is caught, so an exception of another type escapes and fails
// the test.
std::string checkError(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProtocolError& error) {
        return error.what();
    }
    return "";
}

TEST(MessageChannelHeaderTest, TheLimitTable) {
    VirtualClock clock;
    for (const LimitCase& row : limitCases) {
        // The channel is never started; it only serves to answer limit() with the row's settings.
        auto connection = MemoryConnection::makePair().first;
        auto channel = MessageChannel::make(connection, clock);
        applyLimits(*channel, row);
        const Bytes bytes = header(row.type, row.flags, row.length);
        const std::string error = checkError([&] {
            // A refused header throws here, so the two checks after it run just for rows that
            // pass.
            const auto checked = MessageChannel::checkHeader(
                bytes, row.encrypted, [&](std::uint8_t type) { return channel->limit(type); });
            EXPECT_EQ(checked.type, row.type);
            EXPECT_EQ(checked.length, row.length);
        });
        EXPECT_EQ(error, row.error) << row.what;
    }
}

TEST(MessageChannelHeaderTest, ShortHeadersAndLimitsOfEachKind) {
    const auto limit = [](std::uint8_t) { return std::int64_t{65536}; };
    // The header takes eight bytes, so seven is the longest input that must be refused as short.
    EXPECT_EQ(checkError([&] { MessageChannel::checkHeader(Bytes(7), false, limit); }), "short header");
    EXPECT_EQ(checkError([&] { MessageChannel::checkHeader(Bytes{}, true, limit); }), "short header");
    // Bytes after the header are not looked at.
    EXPECT_EQ(checkError([&] { MessageChannel::checkHeader(header(ping, 0, 0), false, limit); }), "");

    VirtualClock clock;
    auto channel = MessageChannel::make(MemoryConnection::makePair().first, clock);
    EXPECT_EQ(channel->limit(ping), Vessa::maxUntrustedMessageSize);
    channel->maxLengthByType[MessageType::update] = Vessa::maxUpdateSize;
    // An entry below the general limit has no effect, so ping stays at the default even with 5 set
    // here.
    channel->maxLengthByType[MessageType::ping] = 5;
    EXPECT_EQ(channel->limit(update), Vessa::maxUpdateSize);
    EXPECT_EQ(channel->limit(ping), Vessa::maxUntrustedMessageSize);
    // Raising maxLength past the update entry lifts update as well, because the larger of the two
    // applies. Kinds 0 and 200 have no entry and follow maxLength too.
    channel->maxLength = Vessa::maxMessageSize;
    EXPECT_EQ(channel->limit(update), Vessa::maxMessageSize);
    EXPECT_EQ(channel->limit(0), Vessa::maxMessageSize);
    EXPECT_EQ(channel->limit(200), Vessa::maxMessageSize);
}

class MessageChannelTest : public ChannelFixture {};

// The same table over a live channel: a refused header closes it with the error at once; a header that
// passes makes it wait for the payload, so the peer's end midway is an orderly close.
TEST_P(MessageChannelTest, TheLimitTableOnALiveChannel) {
    for (const LimitCase& row : limitCases) {
        SCOPED_TRACE(row.what);
        auto raw = openRaw([&](MessageChannel& channel) { applyLimits(channel, row); });
        ASSERT_TRUE(raw.channel);
        Bytes bytes = header(row.type, row.flags, row.length);
        // At least one payload byte is held back, or the message would be complete and be
        // delivered before the close. A length of 4 gets 3 bytes, the longer ones get 5.
        if (*row.error == '\0') {
            // Part of the payload, then the end.
            bytes.resize(bytes.size() + std::min<std::size_t>(5, row.length - 1), 0x33);
        }
        raw.peer->write(bytes);
        if (*row.error == '\0') {
            // Gives the channel time to act on the header before the end arrives, so a wrongful
            // refusal would show as an error and not be hidden by the orderly close.
            transport->settle();
            raw.peer->endWriting();
        }
        ASSERT_TRUE(waitForClose(*raw.heard));
        EXPECT_EQ(
            linesOf(*raw.heard),
            std::vector<std::string>{*row.error == '\0' ? "close" : "close: " + std::string(row.error)});
    }
}

TEST_P(MessageChannelTest, UnknownKindsAreReadAndOpenedButNotDelivered) {
    auto raw = openRaw([](MessageChannel& channel) { channel.encrypt(fromChannel, toChannel); });
    RecordCipher sealer(toChannel);
    Bytes wire = sealedMessage(sealer, ping, {1});
    // Kinds 0 and 22 lie just outside the range 1 to 21 that the thousand-message test sends. The
    // sizes run from nothing to 3000 bytes, so skipping by anything but the stated length would
    // garble the hello that follows.
    for (const Bytes& unknown :
         {sealedMessage(sealer, 0, pattern(5, 1)), sealedMessage(sealer, 30, {}),
          sealedMessage(sealer, 22, pattern(3000, 2)), sealedMessage(sealer, 255, {9})}) {
        wire.insert(wire.end(), unknown.begin(), unknown.end());
    }
    const Bytes last = sealedMessage(sealer, wireValue(MessageType::hello), pattern(3, 3));
    wire.insert(wire.end(), last.begin(), last.end());
    raw.peer->write(wire);
    // Two lines are enough to wait for, the ping and the hello, since the four unknown records
    // must leave none.
    ASSERT_TRUE(waitForLines(*raw.heard, 2));
    // Each unknown record took its nonce, so the next known one still opens.
    raw.peer->write(sealedMessage(sealer, goodbye, {3}));
    ASSERT_TRUE(waitForLines(*raw.heard, 3));
    EXPECT_EQ(linesOf(*raw.heard), (std::vector<std::string>{"11:1", "1:3", "19:1"}));
    transport->onQueue([&] {
        EXPECT_EQ(raw.heard->payloads[1], pattern(3, 3));
        EXPECT_FALSE(raw.channel->isClosed());
    });
}

TEST_P(MessageChannelTest, UnknownKindsOnAPlainChannel) {
    auto raw = openRaw();
    Bytes wire = plainMessage(0, pattern(4, 1));
    // With no seal to catch a slip, a wrongly skipped payload would make the next header be read
    // from the wrong place. Ping and goodbye arriving with the right sizes shows that the unknown
    // ones were stepped over exactly.
    for (const Bytes& next : {plainMessage(30, {}), plainMessage(ping, {}), plainMessage(100, {1, 2}),
                              plainMessage(goodbye, {2})}) {
        wire.insert(wire.end(), next.begin(), next.end());
    }
    raw.peer->write(wire);
    ASSERT_TRUE(waitForLines(*raw.heard, 2));
    EXPECT_EQ(linesOf(*raw.heard), (std::vector<std::string>{"11:0", "19:1"}));
}

TEST_P(MessageChannelTest, RecordsThatDoNotOpenCloseTheChannel) {
    struct Case {
        const char* what;
        // Called after the cipher has sealed one good ping, so a record sealed here carries the
        // next nonce the channel expects, unless the case disturbs it.
        std::function<Bytes(RecordCipher&)> wire;
    };
    const Case cases[] = {
        {"sealed length 0", [](RecordCipher&) { return header(ping, 1, 0); }},
        {"shorter than a tag", [](RecordCipher&) { return test::concat(header(ping, 1, 15), Bytes(15, 1)); }},
        {"a changed byte",
         [](RecordCipher& sealer) {
             Bytes wire = sealedMessage(sealer, ping, pattern(40, 4));
             // Index 20 lies 12 bytes past the eight-byte header, so the change hits the sealed
             // part and the header still passes its checks.
             wire[20] ^= 1;
             return wire;
         }},
        {"another kind in the header",
         [](RecordCipher& sealer) {
             Bytes wire = sealedMessage(sealer, ping, pattern(4, 4));
             // The sealed bytes are untouched, but the header is authenticated along with them, so
             // a record cannot be passed off as another kind.
             wire[0] = goodbye;
             return wire;
         }},
        {"a skipped nonce",
         [](RecordCipher& sealer) {
             // Uses up a nonce without sending a record, which puts the peer one ahead of the
             // channel, just as a lost record would.
             sealer.nextNonce();
             return sealedMessage(sealer, ping, pattern(4, 4));
         }},
        {"the wrong key",
         [](RecordCipher&) {
             // This is the key for the opposite direction, so a channel that mixed up its two keys
             // would wrongly accept the record.
             RecordCipher other(fromChannel);
             return sealedMessage(other, ping, pattern(4, 4));
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        auto raw = openRaw([](MessageChannel& channel) { channel.encrypt(fromChannel, toChannel); });
        RecordCipher sealer(toChannel);
        // A good record goes first to prove that the keys match. The close that follows can then
        // only come from the bad one, and its error text is the same for all the cases.
        Bytes wire = sealedMessage(sealer, ping, {});
        const Bytes bad = row.wire(sealer);
        wire.insert(wire.end(), bad.begin(), bad.end());
        raw.peer->write(wire);
        ASSERT_TRUE(waitForClose(*raw.heard));
        EXPECT_EQ(linesOf(*raw.heard),
                  (std::vector<std::string>{"11:0", "close: a message failed to decrypt"}));
    }
}

TEST_P(MessageChannelTest, SendSealsEachMessageOfABufferIntoOneSend) {
    auto raw = openRaw([](MessageChannel& channel) { channel.encrypt(fromChannel, toChannel); });
    Bytes pingWithJunk = makeMessage(MessageType::ping, {});
    pingWithJunk[1] = 0xFF; // flags and reserved bytes are not carried over
    pingWithJunk[2] = 7;
    pingWithJunk[3] = 9;
    // A length of 70000 does not fit in sixteen bits, so this message also exercises the upper
    // bytes of the header's length field.
    const Bytes big = pattern(70000, 5);
    Bytes buffer = pingWithJunk;
    for (const Bytes& next :
         {Goodbye{Goodbye::Reason::paused}.message(), makeMessage(MessageType::frame, big)}) {
        buffer.insert(buffer.end(), next.begin(), next.end());
    }
    int completions = 0;
    int emptyCompletions = 0;
    transport->onQueue([&] {
        raw.channel->send(buffer, [&] { ++completions; });
        // An empty buffer puts nothing on the wire, but its completion still runs. The ack sent
        // after it must open as the fourth record, which shows that no nonce was spent on it.
        raw.channel->send({}, [&] { ++emptyCompletions; });
        raw.channel->send(makeMessage(MessageType::ack, Bytes{1, 0, 0, 0}));
    });
    RecordCipher opener(fromChannel);
    const Bytes first = raw.peer->read(8);
    // Kind, sealed flag, two reserved bytes set back to zero, then the length in little-endian
    // order. The ping is empty, so the 16 bytes are the tag alone.
    EXPECT_EQ(first, (Bytes{ping, 1, 0, 0, 16, 0, 0, 0}));
    // The header goes in as the data authenticated with the record, so it must be the exact bytes
    // read from the wire.
    EXPECT_EQ(opener.open(raw.peer->read(16), first), Bytes{});
    const auto second = test::readSealed(*raw.peer, opener);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, std::make_pair(goodbye, Bytes{1}));
    const auto third = test::readSealed(*raw.peer, opener);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->first, frame);
    EXPECT_EQ(third->second, big);
    const auto fourth = test::readSealed(*raw.peer, opener);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(*fourth, std::make_pair(wireValue(MessageType::ack), Bytes{1, 0, 0, 0}));
    // The completion belongs to the send, not to the message: three messages in one buffer give
    // one call.
    EXPECT_TRUE(transport->waitUntil([&] { return completions == 1 && emptyCompletions == 1; }));
}

TEST_P(MessageChannelTest, APlainChannelSendsBuffersUnchanged) {
    auto raw = openRaw();
    // A plain channel does not parse what it sends, so the odd flags and the tail go through as
    // they are. On a sealing channel, stray bytes like these close it, because it has to split the
    // buffer into messages.
    const Bytes odd = {ping, 0xFF, 1, 2, 0, 0, 0, 0, 42, 43, 44}; // three stray bytes after the message
    bool sent = false;
    transport->onQueue([&] { raw.channel->send(odd, [&] { sent = true; }); });
    EXPECT_EQ(raw.peer->read(odd.size()), odd);
    EXPECT_TRUE(transport->waitUntil([&] { return sent; }));
    transport->onQueue([&] { EXPECT_FALSE(raw.channel->isClosed()); });
}

TEST_P(MessageChannelTest, AMalformedBufferClosesTheChannelAndSendsNothing) {
    // Two whole messages stand before the bad tail in the first two cases. The peer must not
    // receive even those, so the buffer has to be checked to its end before any of it is written.
    const Bytes two =
        test::concat(makeMessage(MessageType::ping, {}), makeMessage(MessageType::goodbye, Bytes{1}));
    const Bytes cases[] = {
        test::concat(two, {1, 2, 3}),                                   // stray bytes
        test::concat(two, test::concat(header(ping, 0, 10), Bytes(5))), // a payload cut short
        Bytes(7, 0),                                                    // less than a header
    };
    for (const Bytes& buffer : cases) {
        SCOPED_TRACE(buffer.size());
        auto raw = openRaw([](MessageChannel& channel) { channel.encrypt(fromChannel, toChannel); });
        bool completed = false;
        transport->onQueue([&] {
            raw.channel->send(buffer, [&] { completed = true; });
            // The close has already happened when send returns, so a caller can test isClosed
            // right after it.
            EXPECT_TRUE(raw.channel->isClosed());
        });
        EXPECT_EQ(linesOf(*raw.heard), std::vector<std::string>{"close: partial message"});
        bool error = false;
        EXPECT_EQ(raw.peer->readToEnd(error), Bytes{});
        EXPECT_FALSE(error);
        // The completion is dropped, not called with a failure. Code waiting on it has to watch
        // onClose as well.
        transport->onQueue([&] { EXPECT_FALSE(completed); });
    }
}

TEST_P(MessageChannelTest, CloseIsReportedOnceWithTheFirstError) {
    auto raw = openRaw();
    raw.peer->write(plainMessage(ping, {}));
    ASSERT_TRUE(waitForLines(*raw.heard, 1));
    bool sentAfterClose = false;
    transport->onQueue([&] {
        // The first close decides the reported error; the second error and the plain close after
        // it are ignored.
        raw.channel->close(std::make_exception_ptr(ProtocolError("first")));
        raw.channel->close(std::make_exception_ptr(ProtocolError("second")));
        raw.channel->close();
        // Sending on a closed channel is allowed and does nothing: no bytes leave and the
        // completion never runs.
        raw.channel->send(makeMessage(MessageType::ping, {}), [&] { sentAfterClose = true; });
        EXPECT_TRUE(raw.channel->isClosed());
    });
    // Messages the peer sends now are never delivered.
    raw.peer->write(test::concat(plainMessage(ping, {}), plainMessage(goodbye, {1})));
    // Although the channel closed with an error, the peer sees an ordinary end of stream. The
    // reason stays on the side that closed.
    bool error = false;
    EXPECT_EQ(raw.peer->readToEnd(error), Bytes{});
    EXPECT_FALSE(error);
    transport->settle();
    EXPECT_EQ(linesOf(*raw.heard), (std::vector<std::string>{"11:0", "close: first"}));
    transport->onQueue([&] { EXPECT_FALSE(sentAfterClose); });
}

TEST_P(MessageChannelTest, ThePeersEndIsAnOrderlyCloseWhereverItFalls) {
    const Bytes partials[] = {
        {},                                                 // between messages
        {ping, 0, 0},                                       // inside a header
        test::concat(header(ping, 0, 100), pattern(40, 1)), // inside a payload
    };
    for (const Bytes& partial : partials) {
        auto raw = openRaw();
        // The whole goodbye in front puts the partial bytes at a message boundary, and waiting for
        // its line makes sure it was delivered before the end is sent.
        raw.peer->write(test::concat(plainMessage(goodbye, {2}), partial));
        ASSERT_TRUE(waitForLines(*raw.heard, 1));
        raw.peer->endWriting();
        ASSERT_TRUE(waitForClose(*raw.heard));
        transport->settle();
        // A message cut off by the end is dropped silently: it leaves no line and does not turn
        // the close into an error.
        EXPECT_EQ(linesOf(*raw.heard), (std::vector<std::string>{"19:1", "close"}));
    }
}

TEST_P(MessageChannelTest, AnOnMessageThatClosesStopsTheReading) {
    auto raw = openRaw();
    transport->onQueue([&] {
        // The new callback is set on the queue where the channel delivers, so it cannot be swapped
        // in the middle of a call. It holds the channel weakly because the channel owns it.
        raw.channel->onMessage = [&, weak = std::weak_ptr(raw.channel)](MessageType, Bytes) {
            raw.heard->lines.push_back("message");
            weak.lock()->close();
        };
    });
    // All three pings go out in one write, so the later two may already be buffered when the first
    // one closes the channel. They must still not be delivered.
    raw.peer->write(
        test::concat(plainMessage(ping, {}), test::concat(plainMessage(ping, {}), plainMessage(ping, {}))));
    ASSERT_TRUE(waitForClose(*raw.heard));
    transport->settle();
    EXPECT_EQ(linesOf(*raw.heard), (std::vector<std::string>{"message", "close"}));
}

// The owner drops its only reference from inside onMessage (and in a second round also closes): the
// channel lives until the callback is over, then goes, and the peer sees an orderly end.
TEST_P(MessageChannelTest, AnOnMessageThatDestroysTheChannel) {
    for (const bool alsoClose : {false, true}) {
        auto raw = openRaw();
        // Watches the channel's lifetime without prolonging it; it must expire even though the
        // callback itself did the release.
        std::weak_ptr<MessageChannel> weak = raw.channel;
        int delivered = 0;
        transport->onQueue([&] {
            raw.channel->onMessage = [&](MessageType, Bytes payload) {
                ++delivered;
                // A reference to the owner's pointer, not a copy. A copy would keep the channel
                // alive through the callback and defeat the test.
                auto& owned = raw.channel;
                if (alsoClose) {
                    owned->close();
                }
                owned.reset();
                // Still inside the channel's delivery: the payload and the callback are intact.
                EXPECT_EQ(payload, pattern(50, 1));
            };
        });
        // Two messages are sent so that delivered staying at 1 proves that the reading stopped
        // with the first.
        raw.peer->write(test::concat(plainMessage(ping, pattern(50, 1)), plainMessage(ping, pattern(50, 1))));
        bool error = false;
        EXPECT_EQ(raw.peer->readToEnd(error), Bytes{});
        EXPECT_FALSE(error);
        EXPECT_TRUE(transport->waitUntil([&] { return weak.expired(); }));
        transport->onQueue([&] {
            EXPECT_EQ(delivered, 1);
            // Dropping the last reference does not call onClose; only an explicit close does. An
            // owner that lets go this way gets no further notice.
            EXPECT_EQ(raw.heard->closes, alsoClose ? 1 : 0);
        });
    }
}

TEST_P(MessageChannelTest, AnOnCloseThatDestroysTheChannel) {
    auto raw = openRaw();
    std::weak_ptr<MessageChannel> weak = raw.channel;
    bool told = false;
    transport->onQueue([&] {
        // Replaces the fixture's callback, so told takes the place of its log. The reset drops the
        // owner's reference while the channel is still reporting, and the wait below requires weak
        // to expire, so nothing else may go on holding it.
        raw.channel->onClose = [&](MessageChannel::Error error) {
            told = true;
            EXPECT_EQ(describe(error), "");
            raw.channel.reset();
        };
    });
    raw.peer->endWriting();
    EXPECT_TRUE(transport->waitUntil([&] { return told && weak.expired(); }));
}

TEST_P(MessageChannelTest, AThousandMixedSendsArriveIntactAndInOrder) {
    Heard* senderHeard = nullptr;
    Heard* receiverHeard = nullptr;
    auto [sender, receiver] = openPair(senderHeard, receiverHeard, [](MessageChannel& channel, int index) {
        // The largest payloads here come close to 500000 bytes, so the limit is raised to one
        // mebibyte on both ends.
        channel.maxLength = 1 << 20;
        // The two ends take the same keys in opposite order, so what one seals the other can open.
        if (index == 0) {
            channel.encrypt(fromChannel, toChannel);
        } else {
            channel.encrypt(toChannel, fromChannel);
        }
    });
    ASSERT_TRUE(sender && receiver);

    // The fixed seed makes the sizes, kinds and batches the same in each run, so a failure can be
    // repeated.
    std::mt19937 random(7);
    struct Sent {
        MessageType type;
        Bytes payload;
    };
    std::vector<Sent> messages;
    std::vector<Bytes> buffers; // one send each: one to five whole messages
    while (messages.size() < 1000) {
        // Between one and five messages, cut back at the end so that the total lands on exactly
        // 1000.
        const std::size_t batch = std::min<std::size_t>(1 + random() % 5, 1000 - messages.size());
        Bytes buffer;
        for (std::size_t i = 0; i < batch; ++i) {
            const auto n = static_cast<std::uint32_t>(messages.size());
            // Multiples of 97 are empty, other multiples of 50 get 200000 to 499999 bytes, and the
            // rest stay under 2000. Message 0 matches both rules and is empty, because the test
            // for 97 comes first.
            const std::size_t size = n % 97 == 0   ? 0
                                     : n % 50 == 0 ? 200000 + random() % 300000
                                                   : random() % 2000;
            // Stays within 1 to 21, the kinds that are delivered. An unknown kind would leave no
            // line and the wait for 1000 lines could not succeed.
            const auto type = static_cast<MessageType>(1 + random() % 21);
            messages.push_back({type, pattern(size, n)});
            const Bytes message = makeMessage(type, messages.back().payload);
            buffer.insert(buffer.end(), message.begin(), message.end());
        }
        buffers.push_back(std::move(buffer));
    }
    std::vector<std::size_t> completed;
    transport->onQueue([&] {
        for (std::size_t i = 0; i < buffers.size(); ++i) {
            // The index is captured by value, so completed records the order in which sends
            // finished. It must equal the order in which they were made.
            sender->send(buffers[i], [&completed, i] { completed.push_back(i); });
        }
    });
    ASSERT_TRUE(waitForLines(*receiverHeard, 1000));
    ASSERT_TRUE(transport->waitUntil([&] { return completed.size() == buffers.size(); }));
    transport->onQueue([&, receiverHeard = receiverHeard] {
        for (std::size_t i = 0; i < completed.size(); ++i) {
            ASSERT_EQ(completed[i], i);
        }
        ASSERT_EQ(receiverHeard->payloads.size(), 1000U);
        for (std::size_t i = 0; i < 1000; ++i) {
            ASSERT_EQ(receiverHeard->lines[i], std::to_string(wireValue(messages[i].type)) + ":" +
                                                   std::to_string(messages[i].payload.size()));
            ASSERT_EQ(receiverHeard->payloads[i], messages[i].payload) << i;
        }
        EXPECT_FALSE(receiver->isClosed());
    });
}

// The channel says goodbye and closes while the peer is still sending: the goodbye must reach the peer
// whole, not be lost to a reset answering the bytes this end never read.
TEST_P(MessageChannelTest, AGoodbyeSurvivesAPeerThatIsStillSending) {
    for (int round = 0; round < 3; ++round) {
        auto raw = openRaw([](MessageChannel& channel) {
            // Room for the one-mebibyte audio messages below; under a smaller limit the channel
            // would close itself with an error before it could say goodbye.
            channel.maxLength = 8 << 20;
            channel.encrypt(fromChannel, toChannel);
        });
        RecordCipher sealer(toChannel);
        Bytes flood;
        for (int i = 0; i < 8; ++i) {
            const Bytes message = sealedMessage(sealer, wireValue(MessageType::audio), pattern(1 << 20, i));
            flood.insert(flood.end(), message.begin(), message.end());
        }
        std::thread writer;
        // Over TCP the write can block once the sockets' buffers are full, while this thread still
        // has to send the goodbye and read. It therefore gets a thread of its own.
        if (overTcp()) {
            writer = std::thread([&] { raw.peer->write(flood); });
        } else {
            raw.peer->write(flood);
        }
        if (overTcp()) {
            // Some of the flood has arrived; the rest is in flight.
            ASSERT_TRUE(waitForLines(*raw.heard, 1));
        }
        transport->onQueue([&] {
            // Closing right after the send must not discard it: the goodbye has to be written out
            // before the connection ends.
            raw.channel->send(Goodbye{Goodbye::Reason::quitting}.message());
            raw.channel->close();
        });
        if (overTcp()) {
            // Let a reset, if one comes, arrive before the peer reads.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        bool error = false;
        const Bytes got = raw.peer->readToEnd(error);
        EXPECT_FALSE(error);
        // This cipher seals instead of opening. With the channel's key and a fresh nonce count it
        // produces the very bytes the channel should have sent, so the comparison also rules out
        // anything extra on the wire.
        RecordCipher opener(fromChannel);
        const Bytes expected = sealedMessage(opener, goodbye, {3});
        EXPECT_EQ(got, expected);
        // The thread uses flood and raw by reference, so it has to finish before the round ends
        // and they are destroyed.
        if (writer.joinable()) {
            writer.join();
        }
        // How many audio messages came in before the close depends on timing, so only the last
        // line is checked.
        EXPECT_EQ(linesOf(*raw.heard).back(), "close");
    }
}

TEST_P(MessageChannelTest, EncryptingAgainStartsBothCiphersAfresh) {
    auto raw = openRaw([](MessageChannel& channel) { channel.encrypt(fromChannel, toChannel); });
    RecordCipher sealer(toChannel);
    // Two records move the incoming nonce count on, so a count carried over to the new key would
    // make the last goodbye fail to open.
    raw.peer->write(sealedMessage(sealer, ping, {1}));
    raw.peer->write(sealedMessage(sealer, ping, {2}));
    ASSERT_TRUE(waitForLines(*raw.heard, 2));
    const SymmetricKey nextIn = keyOf(3);
    const SymmetricKey nextOut = keyOf(4);
    transport->onQueue([&] {
        // Takes effect at once: the ping sent in the same block must already open with nextOut.
        raw.channel->encrypt(nextOut, nextIn);
        EXPECT_TRUE(raw.channel->isEncrypted());
        raw.channel->send(makeMessage(MessageType::ping, {}));
    });
    RecordCipher freshOpener(nextOut);
    const auto sent = test::readSealed(*raw.peer, freshOpener);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->first, ping);
    // Starts from the first nonce again, as the channel's new opening cipher must.
    RecordCipher freshSealer(nextIn);
    raw.peer->write(sealedMessage(freshSealer, goodbye, {4}));
    ASSERT_TRUE(waitForLines(*raw.heard, 3));
    EXPECT_EQ(linesOf(*raw.heard).back(), "19:1");
}

TEST_P(MessageChannelTest, OnReadyRunsWhenTheConnectionIsReady) {
    // This pair comes with a channel that has not been started, so the test calls start itself and
    // can count the ready callback.
    auto [channel, peer] = transport->rawPair();
    ASSERT_TRUE(channel);
    int ready = 0;
    transport->onQueue([&, channel = channel] {
        EXPECT_FALSE(channel->isEncrypted());
        channel->start(transport->queue(), [&] { ++ready; });
    });
    tracked.push_back(channel);
    EXPECT_TRUE(transport->waitUntil([&] { return ready == 1; }));
}

// Runs the fixture's tests over memory and TCP. The header tests above need no transport and run
// once.
INSTANTIATE_TEST_SUITE_P(Transports, MessageChannelTest,
                         testing::Values(TransportKind::memory, TransportKind::tcp), test::transportName);

} // namespace
} // namespace kestrova

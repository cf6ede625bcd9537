#pragma once

#include "core/crypto/RecordCipher.h"
#include "core/crypto/SymmetricKey.h"
#include "core/messages/MessageHeader.h"
#include "tests/core/channel/ChannelHarness.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

inline SymmetricKey keyOf(std::uint8_t seed) {
    SymmetricKey key;
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    }
    return key;
}

// A header as a peer may write it: the reserved bytes carry junk that readers must ignore.
inline Bytes header(std::uint8_t type, std::uint8_t flags, std::uint32_t length) {
    return {type,
            flags,
            0x5A,
            0xA5,
            static_cast<std::uint8_t>(length),
            static_cast<std::uint8_t>(length >> 8),
            static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 24)};
}

// A whole plain message with any type byte, known kind or not.
inline Bytes plainMessage(std::uint8_t type, const Bytes& payload) {
    // Sized once and filled, rather than the header grown by insert(): GCC 12 at -O3 sees the grown
    // 8-byte buffer in insert()'s reallocation path and reports a copy out of its bounds that never runs.
    const Bytes head = header(type, 0, static_cast<std::uint32_t>(payload.size()));
    Bytes out(head.size() + payload.size());
    std::copy(head.begin(), head.end(), out.begin());
    std::copy(payload.begin(), payload.end(), out.begin() + static_cast<std::ptrdiff_t>(head.size()));
    return out;
}

// A whole sealed message as a peer's channel sends it, under the cipher's next nonce.
inline Bytes sealedMessage(RecordCipher& cipher, std::uint8_t type, const Bytes& payload) {
    const std::uint32_t length = static_cast<std::uint32_t>(payload.size() + RecordCipher::tagSize);
    const Bytes sealedHeader = {type,
                                1,
                                0,
                                0,
                                static_cast<std::uint8_t>(length),
                                static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length >> 16),
                                static_cast<std::uint8_t>(length >> 24)};
    Bytes out = sealedHeader;
    cipher.seal(payload, sealedHeader, out);
    return out;
}

// Reads one sealed message from a peer and opens it; the header must be exactly the sealed form.
inline std::optional<std::pair<std::uint8_t, Bytes>> readSealed(Peer& peer, RecordCipher& cipher) {
    const Bytes head = peer.read(8);
    if (head.size() != 8) {
        return std::nullopt;
    }
    const MessageHeader parsed = parseHeader(head);
    EXPECT_EQ(parsed.flags, 1);
    EXPECT_EQ(head[2], 0);
    EXPECT_EQ(head[3], 0);
    const Bytes body = peer.read(parsed.length);
    if (body.size() != parsed.length) {
        return std::nullopt;
    }
    return std::make_pair(parsed.type, cipher.open(body, head));
}

enum class TransportKind { memory, tcp };

inline std::unique_ptr<Transport> makeTransport(TransportKind kind) {
    if (kind == TransportKind::memory) {
        return std::make_unique<MemoryTransport>();
    }
    return std::make_unique<TcpTransport>();
}

// Runs a test over each transport. Channels opened here record into a Heard that outlives them, and
// are closed at the end so that nothing they hold outlives the test.
class ChannelFixture : public testing::TestWithParam<TransportKind> {
protected:
    struct Raw {
        std::shared_ptr<MessageChannel> channel;
        std::unique_ptr<Peer> peer;
        Heard* heard = nullptr;
    };

    void SetUp() override { transport = makeTransport(GetParam()); }

    void TearDown() override {
        transport->onQueue([this] {
            for (const auto& weak : tracked) {
                if (const auto channel = weak.lock()) {
                    channel->close();
                }
            }
        });
        tracked.clear();
    }

    bool overTcp() const { return GetParam() == TransportKind::tcp; }

    // A started channel over a raw peer; `setup` runs before the start.
    Raw openRaw(const std::function<void(MessageChannel&)>& setup = {}) {
        auto [channel, peer] = transport->rawPair();
        if (!channel) {
            ADD_FAILURE() << "no connection";
            return {};
        }
        Heard& heard = heards.emplace_back();
        heard.attach(*channel);
        if (setup) {
            setup(*channel);
        }
        transport->onQueue([&, channel = channel] { channel->start(transport->queue()); });
        tracked.push_back(channel);
        return {channel, std::move(peer), &heard};
    }

    // Two started channels, each recording into its own Heard; `setup` runs before each start.
    std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>>
    openPair(Heard*& first, Heard*& second, const std::function<void(MessageChannel&, int)>& setup = {}) {
        int index = 0;
        Heard* made[2] = {nullptr, nullptr};
        auto pair = transport->channelPair([&](MessageChannel& channel) {
            Heard& heard = heards.emplace_back();
            heard.attach(channel);
            made[index] = &heard;
            if (setup) {
                setup(channel, index);
            }
            ++index;
        });
        first = made[0];
        second = made[1];
        tracked.push_back(pair.first);
        tracked.push_back(pair.second);
        return pair;
    }

    bool waitForLines(const Heard& heard, std::size_t count) {
        return transport->waitUntil([&] { return heard.lines.size() >= count; });
    }
    bool waitForClose(const Heard& heard) {
        return transport->waitUntil([&] { return heard.closed(); });
    }
    // The lines, read on the queue.
    std::vector<std::string> linesOf(const Heard& heard) {
        std::vector<std::string> lines;
        transport->onQueue([&] { lines = heard.lines; });
        return lines;
    }

    std::unique_ptr<Transport> transport;
    std::deque<Heard> heards;
    std::vector<std::weak_ptr<MessageChannel>> tracked;
};

inline std::string transportName(const testing::TestParamInfo<TransportKind>& info) {
    return info.param == TransportKind::memory ? "Memory" : "Tcp";
}

} // namespace kestrova::test

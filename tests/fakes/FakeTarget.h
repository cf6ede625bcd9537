/*
 * Plays the receiving end of the stream: sendToStream() takes each message apart and keeps the
 * result in `sent`, in order, for the test to inspect. `peer` decides whether a viewer is there;
 * without one a message is still parsed, but it is not kept and the call returns false. The taken
 * callbacks run inside the call or, with `holdTaken`, wait until the test runs them.
 */
#pragma once

#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/session/StreamPipeline.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// The server's side as the pipeline sees it: every message taken apart with the protocol's own codec.
class FakeTarget final : public StreamTarget {
public:
    // One message as the viewer would read it.
    struct Sent {
        MessageType type;
        std::vector<std::uint8_t> message;
        // `id` and `tiles` are filled for messages other than config, and `config` only for config
        // messages; the rest keep their defaults.
        std::uint32_t id = 0;
        std::vector<std::uint32_t> tiles;
        std::optional<StreamConfig> config;
    };

    std::uint32_t token() const override { return streamToken; }
    bool hasStreamingPeer() const override { return peer; }
    std::optional<std::string> link() const override { return peer ? linkName : std::nullopt; }
    std::optional<std::vector<std::uint8_t>> viewerKey() const override { return std::nullopt; }
    // The network takes everything at once, unless `holdTaken`: then the calls wait in `waiting`.
    bool sendToStream(MessageBytes messages, std::function<void()> whenTaken = {}) override {
        if (peer && whenTaken) {
            if (holdTaken) {
                waiting.push_back(std::move(whenTaken));
            } else {
                // Runs before the message is parsed and stored, so a callback that looks at `sent`
                // does not find this message yet.
                whenTaken();
            }
        }
        const MessageHeader header = parseHeader(messages);
        Sent taken{
            static_cast<MessageType>(header.type), {messages.begin(), messages.end()}, 0, {}, std::nullopt};
        // The payload starts after the 8 header bytes. The check below expects exactly one message
        // per call: a payload of 20 bytes means 28 in all.
        const std::span<const std::uint8_t> payload(messages.data() + 8, header.length);
        EXPECT_EQ(header.length + 8, messages.size());
        if (taken.type == MessageType::config) {
            taken.config = StreamConfig::decode(payload);
        } else {
            taken.id = readU32(payload.data(), 0);
            const std::uint32_t count = readU32(payload.data(), 4);
            for (std::uint32_t i = 0; i < count; ++i) {
                // The id is at byte 0 and the count at byte 4; the tile numbers follow from byte
                // 12, four bytes each, so the third is read at byte 20.
                taken.tiles.push_back(readU32(payload.data(), 12 + 4 * std::size_t{i}));
            }
        }
        if (peer) {
            sent.push_back(std::move(taken));
        }
        return peer;
    }
    bool sendRealtime(std::vector<std::uint8_t>) override { return peer; }
    void closeStream() override { ++closes; }
    void closeViewer(std::span<const std::uint8_t>) override {}

    std::vector<MessageType> types() const {
        // Types alone, in sending order, so a test can compare a whole sequence at once.
        std::vector<MessageType> all;
        for (const Sent& s : sent) {
            all.push_back(s.type);
        }
        return all;
    }

    std::uint32_t streamToken = 77;
    bool peer = true;
    std::optional<std::string> linkName = "This Mac";
    int closes = 0;
    bool holdTaken = false;
    std::vector<std::function<void()>> waiting;
    std::vector<Sent> sent;
};

} // namespace kestrova::test

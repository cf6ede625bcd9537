#pragma once

#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/session/StreamPipeline.h"
#include "os/dispatch/ManualQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dispatch/VirtualClock.h"
#include "tests/host/session/FakeFrameEncoder.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// One message as the viewer would read it.
struct Sent {
    MessageType type;
    std::vector<std::uint8_t> message;
    std::uint32_t id = 0;
    std::vector<std::uint32_t> tiles;
    std::optional<StreamConfig> config;
};

// The server's side as the pipeline sees it: every message taken apart with the protocol's own codec.
class FakeTarget final : public StreamTarget {
public:
    std::uint32_t token() const override { return token_; }
    bool hasStreamingPeer() const override { return peer; }
    std::optional<std::string> link() const override { return peer ? link_ : std::nullopt; }
    std::optional<std::vector<std::uint8_t>> viewerKey() const override { return std::nullopt; }
    bool sendToStream(std::vector<std::uint8_t> messages) override {
        const MessageHeader header = parseHeader(messages);
        Sent sent{static_cast<MessageType>(header.type), messages, 0, {}, std::nullopt};
        const std::span<const std::uint8_t> payload(messages.data() + 8, header.length);
        EXPECT_EQ(header.length + 8, messages.size());
        if (sent.type == MessageType::config) {
            sent.config = StreamConfig::decode(payload);
        } else {
            sent.id = readU32(payload.data(), 0);
            const std::uint32_t count = readU32(payload.data(), 4);
            for (std::uint32_t i = 0; i < count; ++i) {
                sent.tiles.push_back(readU32(payload.data(), 12 + 4 * std::size_t{i}));
            }
        }
        if (peer) {
            sent_.push_back(std::move(sent));
        }
        return peer;
    }
    bool sendRealtime(std::vector<std::uint8_t>) override { return peer; }
    void closeStream() override { ++closes; }
    void closeViewer(std::span<const std::uint8_t>) override {}

    std::vector<MessageType> types() const {
        std::vector<MessageType> all;
        for (const Sent& s : sent_) {
            all.push_back(s.type);
        }
        return all;
    }

    std::uint32_t token_ = 77;
    bool peer = true;
    std::optional<std::string> link_ = "This Mac";
    int closes = 0;
    std::vector<Sent> sent_;
};

// A pipeline on a ManualQueue and virtual time with the stand-in encoder; the main queue is a second
// ManualQueue on the same clock.
class PipelineHarness {
public:
    explicit PipelineHarness(StreamPipeline::Settings settings = {}) {
        StreamPipeline::Parts parts;
        parts.core = &core;
        parts.main = &main;
        parts.clock = &clock;
        parts.encoder = encoder;
        parts.packer = std::make_shared<FramePacker>(*pool);
        parts.target = target;
        pipeline = StreamPipeline::make(parts, settings);
        pipeline->onStatus = [this](const HostStatus& status) { statuses.push_back(status); };
    }

    // A picture of one grey, a different one each time, so that every tile the encoder examines changed.
    std::shared_ptr<const PixelBuffer> picture(int width = 1920, int height = 1080) {
        ++pictures;
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4,
                                                                 static_cast<std::uint8_t>(pictures * 37));
        auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
        return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
    }

    void begin(int width = 1920, int height = 1080, StreamColour colour = StreamColour::displayP3) {
        pipeline->beginStreaming(target->token_, width, height, true, colour);
    }

    // A picture with these dirty rectangles (absent: unknown).
    void capture(std::optional<std::vector<Rect>> rects = std::vector<Rect>{}, bool native = false) {
        pipeline->frameCaptured(picture(encoder->width(), encoder->height()), rects, native);
    }

    std::vector<Sent> frames() const { return ofType(MessageType::frame); }
    std::vector<Sent> refines() const { return ofType(MessageType::refine); }
    std::vector<Sent> ofType(MessageType type) const {
        std::vector<Sent> found;
        for (const Sent& s : target->sent_) {
            if (s.type == type) {
                found.push_back(s);
            }
        }
        return found;
    }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LogCapture log;
    VirtualClock clock{500};
    ManualQueue core{clock};
    ManualQueue main{clock};
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
    std::shared_ptr<FakeFrameEncoder> encoder = std::make_shared<FakeFrameEncoder>();
    std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
    std::shared_ptr<StreamPipeline> pipeline;
    std::vector<HostStatus> statuses;
    int pictures = 0;
};

} // namespace kestrova::test

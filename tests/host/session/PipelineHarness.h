#pragma once

#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/session/StreamPipeline.h"
#include "os/dispatch/ManualQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dispatch/VirtualClock.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// An encoder that returns scripted results and writes down what it was asked. Without a script, every
// examined tile counts as changed.
class FakeEncoder final : public FrameEncoder {
public:
    struct Call {
        std::optional<std::vector<std::uint32_t>> candidates; // absent: every tile
        bool forced = false;
    };

    int width() const override { return width_; }
    int height() const override { return height_; }
    int tilesX() const override { return (width_ + 63) / 64; }
    int tilesY() const override { return (height_ + 63) / 64; }
    void configure(int w, int h) override {
        width_ = w;
        height_ = h;
        ++configures;
        forced = true;
        blocks_.assign(tileCount() * 4096U, 0);
        if (studio_) {
            enableStudio();
        }
    }
    void forceFull() override { forced = true; }
    bool studio() const override { return studio_; }
    void enableStudio() override {
        studio_ = true;
        pixels = std::make_shared<std::vector<std::uint32_t>>(std::max(tileCount(), 1U) * 4096U, 0xFF000000U);
    }
    void disableStudio() override {
        studio_ = false;
        pixels.reset();
    }
    bool hasPixels() const override { return pixels != nullptr; }

    BC7Encoder::Changes encode(const PictureView& /*picture*/,
                               std::optional<std::span<const std::uint32_t>> candidates) override {
        Call call;
        call.forced = forced;
        if (candidates) {
            call.candidates.emplace(candidates->begin(), candidates->end());
        }
        calls.push_back(call);
        BC7Encoder::Changes changes;
        if (!script.empty()) {
            changes = script.front();
            script.pop_front();
        } else if (call.candidates && !forced) {
            changes.changed = *call.candidates;
        } else {
            changes.changed.resize(tileCount());
            std::iota(changes.changed.begin(), changes.changed.end(), 0U);
        }
        if (!changes.failed) {
            forced = false;
        }
        return changes;
    }

    const TileSource& blocks() const override { return source; }
    BC7Encoder::ExactTiles exactTiles() const override { return {pixels, tileCount()}; }

    std::uint32_t tileCount() const { return static_cast<std::uint32_t>(tilesX() * tilesY()); }

    std::deque<BC7Encoder::Changes> script;
    std::vector<Call> calls;
    bool forced = true;
    int configures = 0;
    std::shared_ptr<std::vector<std::uint32_t>> pixels;

private:
    struct Blocks final : public TileSource {
        explicit Blocks(const FakeEncoder& owner) : encoder(owner) {}
        const std::uint8_t* tileBytes(std::uint32_t tile) const override {
            EXPECT_LT(tile, encoder.tileCount());
            return encoder.blocks_.data() + static_cast<std::size_t>(tile) * 4096;
        }
        const FakeEncoder& encoder;
    };

    int width_ = 0;
    int height_ = 0;
    bool studio_ = false;
    std::vector<std::uint8_t> blocks_;
    Blocks source{*this};
};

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

// A pipeline on a ManualQueue and virtual time with a scripted encoder; the main queue is a second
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

    static std::shared_ptr<const PixelBuffer> picture(int width = 1920, int height = 1080) {
        auto bytes =
            std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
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
    std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
    std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
    std::shared_ptr<StreamPipeline> pipeline;
    std::vector<HostStatus> statuses;
};

} // namespace kestrova::test

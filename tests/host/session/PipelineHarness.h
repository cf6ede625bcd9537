#pragma once

#include "host/session/StreamPipeline.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/fakes/FakeFrameEncoder.h"
#include "tests/fakes/FakeTarget.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// A pipeline on a ManualQueue and virtual time with the stand-in encoder; the main queue is a second
// ManualQueue on the same clock. Passes run on the core queue itself, or with `encodeAside` on a third
// ManualQueue that only runs when the test says so.
class PipelineHarness {
public:
    explicit PipelineHarness(StreamPipeline::Settings settings = {}, bool encodeAside = false) {
        StreamPipeline::Parts parts;
        parts.core = &core;
        parts.main = &main;
        parts.clock = &clock;
        parts.encoder = encoder;
        parts.packer = std::make_shared<FramePacker>(*pool);
        parts.target = target;
        parts.encodeWorker = encodeAside ? &worker : nullptr;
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
        pipeline->beginStreaming(target->streamToken, width, height, true, colour);
    }

    // A picture with these dirty rectangles (absent: unknown).
    void capture(std::optional<std::vector<Rect>> rects = std::vector<Rect>{}, bool native = false) {
        pipeline->frameCaptured(picture(encoder->width(), encoder->height()), rects, native);
    }

    std::vector<FakeTarget::Sent> frames() const { return ofType(MessageType::frame); }
    std::vector<FakeTarget::Sent> refines() const { return ofType(MessageType::refine); }
    std::vector<FakeTarget::Sent> ofType(MessageType type) const {
        std::vector<FakeTarget::Sent> found;
        for (const FakeTarget::Sent& s : target->sent) {
            if (s.type == type) {
                found.push_back(s);
            }
        }
        return found;
    }

    // Runs the pass waiting on the worker, if any, and what its result queues on the core queue; when the
    // result is a frame, its packing on the worker too, and its sending.
    void finishPass() {
        const std::uint32_t before = pipeline->lastFrameId();
        worker.runDue();
        core.runDue();
        if (pipeline->lastFrameId() != before && !wasSent(pipeline->lastFrameId())) {
            worker.runDue();
            core.runDue();
        }
    }

    // A frame or refine with this id has reached the target.
    bool wasSent(std::uint32_t id) const {
        return std::any_of(target->sent.begin(), target->sent.end(), [id](const FakeTarget::Sent& s) {
            return s.type != MessageType::config && s.id == id;
        });
    }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    LogCapture log;
    VirtualClock clock{500};
    ManualQueue core{clock};
    ManualQueue main{clock};
    ManualQueue worker{clock};
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(2);
    std::shared_ptr<FakeFrameEncoder> encoder = std::make_shared<FakeFrameEncoder>();
    std::shared_ptr<FakeTarget> target = std::make_shared<FakeTarget>();
    std::shared_ptr<StreamPipeline> pipeline;
    std::vector<HostStatus> statuses;
    int pictures = 0;
};

} // namespace kestrova::test

#pragma once

#include "os/capture/CaptureBackend.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

// What a fake stream went through; kept by the test after the stream itself is gone.
struct FakeStreamRecord {
    CaptureDisplay display;
    CaptureConfiguration configuration;
    CaptureBackend::StopHandler onStop;
    CaptureStream::Output output;
    CaptureStream::Completion startCompletion;
    bool started = false;
    int stopRequests = 0;
    bool destroyed = false;

    // Delivers a sample as the capture thread would; a real stream calls nothing once destroyed, but
    // a sample that was already on its way still arrives, which the test sends with `evenIfDestroyed`.
    void deliver(const CaptureSample& sample, bool evenIfDestroyed = false) const {
        if (output && (!destroyed || evenIfDestroyed)) {
            output(sample);
        }
    }
};

class FakeCaptureStream final : public CaptureStream {
public:
    FakeCaptureStream(std::shared_ptr<FakeStreamRecord> record, std::optional<std::string> addOutputError)
        : record_(std::move(record)), addOutputError_(std::move(addOutputError)) {}
    ~FakeCaptureStream() override { record_->destroyed = true; }

    std::optional<std::string> addOutput(Output output) override {
        if (addOutputError_) {
            return addOutputError_;
        }
        record_->output = std::move(output);
        return std::nullopt;
    }
    void startCapture(Completion completion) override {
        record_->started = true;
        record_->startCompletion = std::move(completion);
    }
    void stopCapture() override { ++record_->stopRequests; }

private:
    std::shared_ptr<FakeStreamRecord> record_;
    std::optional<std::string> addOutputError_;
};

// A capture service the test drives: lookups are answered at once with `displays`/`error`, or, with
// `holdLookups`, kept until the test answers them.
class FakeCaptureBackend final : public CaptureBackend {
public:
    std::optional<std::vector<CaptureDisplay>> displays;
    std::optional<std::string> error;
    bool holdLookups = false;
    std::optional<std::string> addOutputError;

    int lookups = 0;
    std::vector<ContentCompletion> heldLookups;
    std::vector<std::shared_ptr<FakeStreamRecord>> streams;

    void shareableContent(ContentCompletion completion) override {
        ++lookups;
        if (holdLookups) {
            heldLookups.push_back(std::move(completion));
        } else {
            completion(displays, error);
        }
    }

    std::unique_ptr<CaptureStream> makeStream(const CaptureDisplay& display,
                                              const CaptureConfiguration& configuration,
                                              StopHandler onStop) override {
        auto record = std::make_shared<FakeStreamRecord>();
        record->display = display;
        record->configuration = configuration;
        record->onStop = std::move(onStop);
        streams.push_back(record);
        return std::make_unique<FakeCaptureStream>(record, addOutputError);
    }
};

} // namespace kestrova::test

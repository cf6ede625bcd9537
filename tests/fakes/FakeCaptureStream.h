/*
 * Turns each request made of a capture stream into a change in a record shared with the test.
 * Nothing is completed here: the start completion is stored for the test to call. A test that
 * holds the record can still read it after the stream is destroyed.
 */
#pragma once

#include "os/capture/CaptureBackend.h"
#include "tests/fakes/FakeStreamRecord.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace kestrova::test {

// A stream that writes down into its record what the code under test asked of it.
class FakeCaptureStream final : public CaptureStream {
public:
    FakeCaptureStream(std::shared_ptr<FakeStreamRecord> record, std::optional<std::string> addOutputError)
        : record_(std::move(record)), addOutputError_(std::move(addOutputError)) {}
    ~FakeCaptureStream() override { record_->destroyed = true; }

    std::optional<std::string> addOutput(Output output) override {
        if (addOutputError_) {
            // A refused output is not stored, so the record's `output` stays as it was.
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

} // namespace kestrova::test

/*
 * Stands in for screen capture in a test and keeps hold of what it handed out. A lookup is
 * counted, then answered from the fields as they stand at that moment or queued for the test to
 * call. Each stream made gets a fresh record that the backend also keeps, so the test can inspect
 * the stream and fire its stop handler through `streams`.
 */
#pragma once

#include "os/capture/CaptureBackend.h"
#include "tests/fakes/FakeCaptureStream.h"
#include "tests/fakes/FakeStreamRecord.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::test {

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
        // The error is copied here, so a test must set it before the stream is made.
        return std::make_unique<FakeCaptureStream>(record, addOutputError);
    }
};

} // namespace kestrova::test

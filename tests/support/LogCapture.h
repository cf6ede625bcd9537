#pragma once

#include "core/platform/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace kestrova::test {

// Collects every log line while it exists (lines may come from other threads).
class LogCapture {
public:
    LogCapture() {
        Log::setSink([this](std::string_view line) {
            std::lock_guard guard(lock_);
            collected_.emplace_back(line);
        });
    }
    ~LogCapture() { Log::setSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard guard(lock_);
        return collected_;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> collected_;
};

} // namespace kestrova::test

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

    // Lines starting with `start`, and the lines they say were left out ("(N more like it left out)" at
    // their end), together.
    long long linesAndLeftOut(const std::string& start) const {
        static const std::string tail = " more like it left out)";
        long long total = 0;
        for (const std::string& line : lines()) {
            if (!line.starts_with(start)) {
                continue;
            }
            ++total;
            if (line.ends_with(tail)) {
                const std::size_t open = line.rfind('(');
                total += std::stoll(line.substr(open + 1, line.size() - tail.size() - open - 1));
            }
        }
        return total;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> collected_;
};

} // namespace kestrova::test

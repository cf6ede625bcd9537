#pragma once

#include "os/dispatch/ParallelFor.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kestrova::test {

// Runs a loop's indices in order on the calling thread, and fails part-way when told to, as a pool
// that cannot go on would: at index `failAt` of every run, or half-way through the next run only.
class FailingLoop final : public ParallelFor {
public:
    void run(std::size_t count, const std::function<void(std::size_t)>& body) override {
        const bool halfway = failNextHalfway;
        failNextHalfway = false;
        for (std::size_t i = 0; i < count; ++i) {
            if ((halfway && i == count / 2) || (failAt && i == *failAt)) {
                throw std::runtime_error("loop failed");
            }
            body(i);
        }
    }
    int threadCount() const override { return 1; }

    std::optional<std::size_t> failAt;
    bool failNextHalfway = false;
};

} // namespace kestrova::test

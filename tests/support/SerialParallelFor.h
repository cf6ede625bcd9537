#pragma once

#include "os/dispatch/ParallelFor.h"

namespace kestrova::test {

// Test helper: runs every index on the calling thread, in order.
class SerialParallelFor final : public ParallelFor {
public:
    void run(std::size_t count, const std::function<void(std::size_t index)>& body) override {
        for (std::size_t index = 0; index < count; ++index) {
            body(index);
        }
    }
    int threadCount() const override { return 1; }
};

} // namespace kestrova::test

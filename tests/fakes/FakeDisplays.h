#pragma once

#include "os/display/Displays.h"

#include <functional>
#include <optional>
#include <vector>

namespace kestrova::test {

// A display list the test writes, or works out on each call (so that displays the code under test made
// can join it).
class FakeDisplays final : public Displays {
public:
    std::optional<std::vector<DisplayInfo>> listed = std::vector<DisplayInfo>{};
    // When set, answers instead of `listed`.
    std::function<std::optional<std::vector<DisplayInfo>>()> answer;
    int lists = 0;

    std::optional<std::vector<DisplayInfo>> list() override {
        ++lists;
        return answer ? answer() : listed;
    }

    // News of a change, as the platform gives it on the main queue.
    void reconfigure() {
        if (onReconfigured) {
            onReconfigured();
        }
    }
};

} // namespace kestrova::test

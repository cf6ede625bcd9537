#pragma once

#include "os/capture/CapturePermission.h"

namespace kestrova::test {

// A permission the test grants, withholds or declares impossible.
class FakeCapturePermission final : public CapturePermission {
public:
    bool isGranted = true;
    std::optional<std::string> refusal;
    int checks = 0;

    bool granted() override {
        ++checks;
        return isGranted;
    }
    std::optional<std::string> unsupported() override { return refusal; }
};

} // namespace kestrova::test

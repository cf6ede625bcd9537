#pragma once

#include "os/autostart/Autostart.h"

#include <optional>
#include <string>

namespace kestrova::test {

// An autostart entry the test switches on and off, that can be missing or refuse a change.
class FakeAutostart : public Autostart {
public:
    bool available = true;
    bool enabled = false;
    std::optional<std::string> failure;
    int calls = 0;

    bool isAvailable() const override { return available; }
    bool isEnabled() const override { return enabled; }
    std::optional<std::string> setEnabled(bool on) override {
        ++calls;
        if (failure) {
            return failure;
        }
        enabled = on;
        return std::nullopt;
    }
};

} // namespace kestrova::test

#pragma once

#include "os/computername/ComputerName.h"

#include <optional>
#include <string>
#include <utility>

namespace kestrova::test {

// A computer name the test sets; absent, as when the system has none.
class FakeComputerName : public ComputerName {
public:
    FakeComputerName() = default;
    explicit FakeComputerName(std::optional<std::string> initial) : name(std::move(initial)) {}

    std::optional<std::string> current() override { return name; }

    std::optional<std::string> name = "Studio";
};

} // namespace kestrova::test

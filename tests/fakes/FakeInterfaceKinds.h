#pragma once

#include "os/net/InterfaceKinds.h"

#include <map>
#include <string>

namespace kestrova::test {

// Interface kinds by name, as the test lays them out; unknown names are of type other, and "lo" is
// loopback unless the test says otherwise.
class FakeInterfaceKinds final : public InterfaceKinds {
public:
    NetworkInterface describe(std::string_view name) const override {
        if (const auto found = known.find(std::string(name)); found != known.end()) {
            return found->second;
        }
        NetworkInterface interface { std::string(name), 0, InterfaceType::other, false };
        if (name == "lo") {
            interface.type = InterfaceType::loopback;
        }
        return interface;
    }

    std::map<std::string, NetworkInterface> known;
};

} // namespace kestrova::test

#pragma once

#include "os/net/NetworkInterface.h"

#include <string_view>

namespace kestrova {

// Tells what kind of link an interface is, by its name. The core names links through this; the
// system's answer comes from InterfaceFacts.
class InterfaceKinds {
public:
    virtual ~InterfaceKinds() = default;
    virtual NetworkInterface describe(std::string_view name) const = 0;
};

} // namespace kestrova

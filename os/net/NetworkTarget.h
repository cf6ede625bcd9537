#pragma once

#include "os/net/Endpoint.h"

#include <string>
#include <variant>

namespace kestrova {

// One DNS-SD service instance: found by browsing, resolved to an address only when it is connected to.
struct ServiceInstance {
    std::string name; // "Studio Mac"
    std::string type; // "_imacvessa._tcp"
    std::string domain = "local";

    bool operator==(const ServiceInstance&) const = default;
};

// Where an outgoing connection goes: a host name or address with a port, or a service instance.
using NetworkTarget = std::variant<Endpoint, ServiceInstance>;

} // namespace kestrova

#pragma once

#include "os/net/NetworkTarget.h"

#include <utility>
#include <vector>

namespace kestrova {

// What a DNS-SD browse has seen so far. The daemon reports each service instance once per interface and
// address family, appearing and disappearing separately; this keeps them as one entry per instance with
// its interfaces in the order they first appeared, an interface staying while any family still shows it.
class ServiceSightings {
public:
    struct Entry {
        ServiceInstance service;
        std::vector<int> interfaces; // interface indices, first seen first
    };

    // Each returns whether the list changed.
    bool appeared(const ServiceInstance& service, int interface, int protocol);
    bool disappeared(const ServiceInstance& service, int interface, int protocol);

    // Instances in the order they first appeared.
    std::vector<Entry> entries() const;

private:
    struct Sighting {
        ServiceInstance service;
        std::vector<std::pair<int, std::vector<int>>> interfaces; // index, then the protocols seen on it
    };

    std::vector<Sighting> sightings_;
};

} // namespace kestrova

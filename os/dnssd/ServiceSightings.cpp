/*
 * Folds the separate reports of a browse into one ordered list and tells the caller when that list
 * has visibly changed. Both report methods edit the same nested list, instance to interfaces to
 * protocols, and entries() copies it out without the protocols. New items go at the end, which is
 * what keeps the first-seen order.
 */
#include "os/dnssd/ServiceSightings.h"

#include <algorithm>

namespace kestrova {

namespace {

template <typename List>
auto findInterface(List& interfaces, int interface) {
    return std::ranges::find_if(interfaces,
                                [interface](const auto& entry) { return entry.first == interface; });
}

} // namespace

bool ServiceSightings::appeared(const ServiceInstance& service, int interface, int protocol) {
    auto found = std::ranges::find(sightings_, service, &Sighting::service);
    if (found == sightings_.end()) {
        sightings_.push_back({service, {}});
        found = sightings_.end() - 1;
    }
    const auto on = findInterface(found->interfaces, interface);
    if (on == found->interfaces.end()) {
        found->interfaces.push_back({interface, {protocol}});
        return true;
    }
    // A repeated report is not stored twice, so a single disappearance takes the protocol away.
    if (std::ranges::find(on->second, protocol) != on->second.end()) {
        return false;
    }
    // Another family on a known interface: the entry looks the same as before.
    on->second.push_back(protocol);
    return false;
}

bool ServiceSightings::disappeared(const ServiceInstance& service, int interface, int protocol) {
    const auto found = std::ranges::find(sightings_, service, &Sighting::service);
    if (found == sightings_.end()) {
        return false;
    }
    const auto on = findInterface(found->interfaces, interface);
    // The middle test does the erasing, so it must follow the end() check and precede the empty()
    // check. With protocols 0 and 1 on interface 2, losing 0 returns false; losing 1 then empties
    // the interface and goes on.
    if (on == found->interfaces.end() || std::erase(on->second, protocol) == 0 || !on->second.empty()) {
        return false;
    }
    found->interfaces.erase(on);
    // An instance that comes back after this is listed last, as a new one.
    if (found->interfaces.empty()) {
        sightings_.erase(found);
    }
    return true;
}

std::vector<ServiceSightings::Entry> ServiceSightings::entries() const {
    std::vector<Entry> list;
    list.reserve(sightings_.size());
    for (const Sighting& sighting : sightings_) {
        Entry entry{sighting.service, {}};
        for (const auto& [index, protocols] : sighting.interfaces) {
            entry.interfaces.push_back(index);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace kestrova

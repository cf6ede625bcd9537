#pragma once

#include "os/screenprofile/DisplayProfiles.h"

#include <map>
#include <set>

namespace kestrova::test {

// Display profiles kept in memory: the lit displays are the ones a test adds, and every assignment is
// counted. A display can be made to refuse profiles.
class FakeDisplayProfiles final : public DisplayProfiles {
public:
    void light(std::uint32_t displayID) { lit.insert(displayID); }

    bool has(std::uint32_t displayID) override { return lit.count(displayID) != 0; }

    bool assign(std::uint32_t displayID, std::span<const std::uint8_t> profile) override {
        ++assignments;
        if (!has(displayID) || refusing.count(displayID) != 0) {
            return false;
        }
        profiles[displayID].assign(profile.begin(), profile.end());
        return true;
    }

    std::optional<std::vector<std::uint8_t>> current(std::uint32_t displayID) override {
        const auto found = profiles.find(displayID);
        if (!has(displayID) || found == profiles.end() || unreported) {
            return std::nullopt;
        }
        return found->second;
    }

    void restore(std::uint32_t displayID) override { profiles.erase(displayID); }
    void restoreAll() override { profiles.clear(); }
    void restoreEarlierRun() override { ++earlierRunRestores; }

    std::set<std::uint32_t> lit;
    std::set<std::uint32_t> refusing;
    // Profiles are taken but never reported, as a desktop that is slow to apply them.
    bool unreported = false;
    std::map<std::uint32_t, std::vector<std::uint8_t>> profiles;
    int assignments = 0;
    int earlierRunRestores = 0;
};

} // namespace kestrova::test

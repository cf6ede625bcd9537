#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// What the session tells the interface: who is connected and how the picture is doing. A plain value,
// changed only on the core queue and handed out as a copy.
struct HostStatus {
    std::optional<std::string> viewer;
    std::optional<std::vector<std::uint8_t>> viewerKey;
    std::optional<std::string> link;
    bool paused = false;
    std::string resolution;
    int fps = 0;
    double megabitsPerSecond = 0;
    double encodeMilliseconds = 0;
    double roundTripMilliseconds = 0;
    int tilesPerFrame = 0;
    std::optional<std::string> mirroredDisplay;
    std::optional<std::string> colourProfile;
    std::optional<int> exactPercent;
    std::optional<std::string> notice;
    std::optional<std::string> error;

    friend bool operator==(const HostStatus&, const HostStatus&) = default;
};

} // namespace kestrova

#pragma once

#include "core/messages/Vessa.h"
#include "core/messages/ViewerFeatures.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// The viewer's description of itself, its first message after the handshake.
struct Hello {
    std::uint16_t version = Vessa::protocolVersion;
    int pixelWidth = 0;
    int pixelHeight = 0;
    int scale = 1;
    float widthMM = 0; // 0 when the viewer has no plausible value
    float heightMM = 0;
    std::string name;
    ViewerFeatures features;
    std::uint32_t viewerBuild = 0;

    std::vector<std::uint8_t> encoded() const;
    static Hello decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const Hello&, const Hello&) = default;
};

} // namespace kestrova

#pragma once

#include "os/display/Geometry.h"
#include "os/display/VirtualDisplayPlan.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::VirtualDisplayPlanner {

inline constexpr std::uint32_t vendorID = 0x5645;
// Plus the variant: four identities per size that the platform keeps apart.
inline constexpr std::uint32_t firstProductID = 0x5341;
inline constexpr int variantCount = 4;
inline constexpr double refreshRate = 60;
// A panel is believed when its width gives this many points per inch, both ends included.
inline constexpr double lowestDensity = 60;
inline constexpr double highestDensity = 250;
// Otherwise its size is worked out for a panel of this density.
inline constexpr double fallbackDensity = 110;

// The payload of a frame that carries every tile of a width × height stream with every chunk stored
// raw: the largest frame the stream can ever need.
std::int64_t fullFrameBytes(int width, int height);

// The display for a viewer: its pixel size (the stream's), scale, panel size in millimetres (may be zero,
// negative, not a number or implausible) and identity variant. Nothing when a side is outside
// 1 … 16384 pixels or gives no point, the variant is outside 0 … 3, or a full frame of that size would
// pass the channel's ceiling.
std::optional<VirtualDisplayPlan> plan(const std::string& name, int pixelWidth, int pixelHeight, bool hiDPI,
                                       Size sizeMM, int variant);

} // namespace kestrova::VirtualDisplayPlanner

/*
 * Works out the description of a virtual display from the viewer's size, scale and panel
 * measurements. Sizes that can't be shown or streamed are refused, while a doubtful panel size is
 * merely replaced. The identity is built from the pixel size and the variant, so equal input gives
 * an equal identity.
 */
#include "host/capture/VirtualDisplayPlanner.h"

#include "core/messages/FrameCodec.h"
#include "core/messages/TileFormat.h"
#include "core/messages/Vessa.h"

#include <cmath>

namespace kestrova::VirtualDisplayPlanner {

namespace {

constexpr double millimetresPerInch = 25.4;

// Display P3: the DCI-P3 primaries with a D65 white point.
constexpr VirtualDisplayPlan::Chromaticities displayP3{
    {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.3127, 0.3290}};

// Judges the panel by its width alone: 2560 points across 597 mm is about 109 points per inch and
// passes. Zero and non-finite sizes are turned away before the division.
bool believable(Size sizeMM, int pointWidth) {
    if (!std::isfinite(sizeMM.width) || !std::isfinite(sizeMM.height) || sizeMM.width <= 0 ||
        sizeMM.height <= 0) {
        return false;
    }
    const double density = pointWidth / (sizeMM.width / millimetresPerInch);
    return density >= lowestDensity && density <= highestDensity;
}

} // namespace

// Partly covered tiles at the right and bottom edges count as whole ones. The product is taken in
// 64 bits.
std::int64_t fullFrameBytes(int width, int height) {
    const std::int64_t tiles = std::int64_t{(width + Vessa::tileSize - 1) / Vessa::tileSize} *
                               ((height + Vessa::tileSize - 1) / Vessa::tileSize);
    const std::int64_t chunks = FrameCodec::chunkCount(tiles, TileFormat::bc7);
    // A u32 index per tile and a u32 stored length per chunk follow the fixed header.
    return FrameCodec::fixedHeaderSize + 4 * tiles + 4 * chunks + tiles * TileFormat::bc7.bytes;
}

// When the panel isn't believed, 1280 × 720 points at the fallback density become 296 × 166 mm.
std::optional<VirtualDisplayPlan> plan(const std::string& name, int pixelWidth, int pixelHeight, bool hiDPI,
                                       Size sizeMM, int variant) {
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > Vessa::maxScreenSide ||
        pixelHeight > Vessa::maxScreenSide || variant < 0 || variant >= variantCount) {
        return std::nullopt;
    }
    // An odd side loses its half point, so 2559 pixels give 1279 points; a single pixel gives none
    // and is refused below.
    const int pointWidth = hiDPI ? pixelWidth >> 1 : pixelWidth;
    const int pointHeight = hiDPI ? pixelHeight >> 1 : pixelHeight;
    if (pointWidth < 1 || pointHeight < 1 ||
        fullFrameBytes(pixelWidth, pixelHeight) > Vessa::maxMessageSize) {
        return std::nullopt;
    }

    VirtualDisplayPlan plan;
    plan.name = name;
    plan.pixelWidth = pixelWidth;
    plan.pixelHeight = pixelHeight;
    plan.hiDPI = hiDPI;
    // std::round takes halves away from zero.
    plan.sizeMM = believable(sizeMM, pointWidth)
                      ? sizeMM
                      : Size{std::round(pointWidth * millimetresPerInch / fallbackDensity),
                             std::round(pointHeight * millimetresPerInch / fallbackDensity)};
    plan.vendorID = vendorID;
    plan.productID = firstProductID + static_cast<std::uint32_t>(variant);
    // Width sits in the upper 16 bits and height in the lower: 2560 × 1440 gives 0x0A0005A0. The
    // variant isn't part of it, as the product number carries that.
    plan.serialNumber =
        (static_cast<std::uint32_t>(pixelWidth) << 16) | (static_cast<std::uint32_t>(pixelHeight) & 0xFFFF);
    plan.chromaticities = displayP3;
    plan.modes = {{pointWidth, pointHeight, refreshRate}};
    return plan;
}

} // namespace kestrova::VirtualDisplayPlanner

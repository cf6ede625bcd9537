/*
 * Converts the viewer's description to a payload and back, without a message header. encoded
 * writes the fields in a fixed order that decode must follow, with features and build last because
 * decode treats those two as optional. decode refuses a different protocol version or an
 * unsupported screen with ProtocolError, but only blanks physical sizes that it finds implausible.
 */
#include "core/messages/Hello.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ProtocolError.h"

#include <string>

namespace kestrova {

std::vector<std::uint8_t> Hello::encoded() const {
    ByteWriter writer(64);
    writer.u16(version);
    writer.u32(pixelWidth);
    writer.u32(pixelHeight);
    writer.u8(scale);
    writer.f32(widthMM);
    writer.f32(heightMM);
    writer.string(name);
    writer.u8(features.rawValue);
    writer.u32(viewerBuild);
    return std::move(writer.data);
}

Hello Hello::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint16_t version = reader.u16();
    // Checked before anything else: a viewer of another protocol may lay out the rest differently.
    if (version != Vessa::protocolVersion) {
        throw ProtocolError("viewer speaks protocol " + std::to_string(version) + ", host speaks " +
                            std::to_string(Vessa::protocolVersion));
    }
    const std::uint32_t width = reader.u32();
    const std::uint32_t height = reader.u32();
    const std::uint8_t scale = reader.u8();
    float widthMM = reader.f32();
    float heightMM = reader.f32();
    std::string name = reader.string();
    // Older viewers end here or after the features byte.
    ViewerFeatures features;
    // A payload that ends after the name leaves the feature set empty, and one that ends after the
    // features byte leaves the build at 0.
    if (!reader.isAtEnd()) {
        features = ViewerFeatures(reader.u8());
    }
    std::uint32_t build = 0;
    if (!reader.isAtEnd()) {
        build = reader.u32();
    }
    // The sides are still unsigned here, so a huge wire value such as 4294967295 fails the upper
    // bound instead of turning into a negative int.
    const bool widthOk = width >= 320 && width <= static_cast<std::uint32_t>(Vessa::maxScreenSide);
    const bool heightOk = height >= 240 && height <= static_cast<std::uint32_t>(Vessa::maxScreenSide);
    if (!widthOk || !heightOk || (scale != 1 && scale != 2)) {
        throw ProtocolError("unsupported screen " + std::to_string(width) + "x" + std::to_string(height) +
                            "@" + std::to_string(scale) + "x");
    }
    // One bad side discards both: 600 by 20 mm becomes 0 by 0.
    if (!Vessa::plausiblePanelSide.contains(widthMM) || !Vessa::plausiblePanelSide.contains(heightMM)) {
        widthMM = 0;
        heightMM = 0;
    }
    return Hello{Vessa::protocolVersion,
                 static_cast<int>(width),
                 static_cast<int>(height),
                 scale,
                 widthMM,
                 heightMM,
                 std::move(name),
                 features,
                 build};
}

} // namespace kestrova

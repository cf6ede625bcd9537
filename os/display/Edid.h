#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova::Edid {

// The product name of a monitor's EDID block (the 0xFC descriptor), trimmed; nothing when the block is
// short, damaged (header or checksum) or names no product.
std::optional<std::string> productName(std::span<const std::uint8_t> edid);

} // namespace kestrova::Edid

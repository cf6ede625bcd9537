#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::Hex {

// Two lowercase digits per byte, no separators.
std::string lower(std::span<const std::uint8_t> bytes);

// Only lowercase digits in pairs, as lower() writes them.
std::optional<std::vector<std::uint8_t>> parseLower(std::string_view digits);

} // namespace kestrova::Hex

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::Base64 {

// The standard alphabet with "=" padding.
std::string encode(std::span<const std::uint8_t> bytes);

// Only the exact form encode() writes is accepted: no whitespace, padding present, unused bits zero.
// Anything else is not data.
std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace kestrova::Base64

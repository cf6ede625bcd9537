#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::ColourProfileMessage {

// The payload is a raw ICC profile and nothing else.
inline constexpr std::size_t minSize = 128;
inline constexpr std::size_t maxSize = 4194304;

std::vector<std::uint8_t> message(std::span<const std::uint8_t> icc);
// Returns the profile bytes unchanged once their size and "acsp" signature check out.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> payload);

} // namespace kestrova::ColourProfileMessage

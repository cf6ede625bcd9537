#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrova::Utf8 {

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with one U+FFFD (the
// Unicode recommended practice), so every receiver sees the same text for the same bytes.
// Never fails.
std::string repair(std::span<const std::uint8_t> bytes);
std::string repair(std::string_view bytes);

} // namespace kestrova::Utf8

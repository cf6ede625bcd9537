#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace kestrova::BoundedJson {

// Every JSON document the programs read comes from a file or a peer that may be hostile: a settings
// file, a peer list, an app folder's Info.json or signature.json (also inside an update that is not yet
// trusted). Deeply nested values are copied and compared recursively, so a document nested a few
// hundred thousand levels would overflow the stack; such documents are refused before they are parsed.
inline constexpr std::size_t maxBytes = 1024 * 1024;
inline constexpr std::size_t maxDepth = 64;

// The document, or nothing when it is malformed, longer than maxBytes or nested deeper than maxDepth
// arrays and objects.
std::optional<nlohmann::json> parse(std::string_view text);

// Whether no array or object in the text lies deeper than maxDepth (strings are skipped, so brackets
// inside them do not count). Cheap, and safe on any input.
bool withinDepth(std::string_view text);

} // namespace kestrova::BoundedJson

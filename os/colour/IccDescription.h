#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kestrova::IccDescription {

// The text of an ICC profile's description tag ("desc") as UTF-8: from a multi-localised Unicode tag the
// English entry, else the first; from the older text-description type its Unicode text, else its ASCII.
// Empty when the profile has no such tag or it does not fit in the bytes. Characters that cannot be
// decoded become U+FFFD; the text is otherwise the profile's own, not yet made safe to show.
//
// Read here rather than through LittleCMS, whose 2.14 reader joins UTF-16 surrogate pairs but keeps the
// original length, leaving an uninitialised character at the end of such texts.
std::string read(std::span<const std::uint8_t> profile);

} // namespace kestrova::IccDescription

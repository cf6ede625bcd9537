#pragma once

#include <string>
#include <string_view>

namespace kestrova::ServiceName {

// The longest instance name DNS-SD carries: one DNS label.
inline constexpr std::size_t maxBytes = 63;

// `name` as a service instance name: ill-formed UTF-8 repaired, then cut to at most 63 bytes without
// splitting a character. An empty result is left to the caller.
std::string fitting(std::string_view name);

} // namespace kestrova::ServiceName

/*
 * Exposes two build-time macros as optional strings, mapping an empty one to no value so callers
 * need not test for empty text.
 */
#include "host/app/BuildInfo.h"

#include <string_view>

namespace kestrova::BuildInfo {

namespace {

std::optional<std::string> present(std::string_view value) {
    return value.empty() ? std::nullopt : std::optional<std::string>(value);
}

} // namespace

std::optional<std::string> version() {
    return present(KESTROVA_VERSION);
}

std::optional<std::string> build() {
    return present(KESTROVA_BUILD);
}

} // namespace kestrova::BuildInfo

/*
 * Formats doubles through std::to_chars, which ignores the locale.
 */
#include "core/platform/Format.h"

#include <charconv>
#include <cmath>

namespace kestrova::Format {

std::string fixed(double value, int decimals) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    // The largest double has 309 digits before the point, so sign, point and up to 89 decimals
    // fit.
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return {buffer, result.ptr};
}

} // namespace kestrova::Format

#pragma once

#include <string>

namespace kestrova::Format {

// Numbers for log and status lines: "." as the decimal point whatever the locale.
std::string fixed(double value, int decimals);

} // namespace kestrova::Format

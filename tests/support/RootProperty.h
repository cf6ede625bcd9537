#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

// Sets a property of the first screen's root window, as a colour manager would, and waits until the
// server has it. `format` is 8, 16 or 32 bits per item; the bytes are the items in the client's order.
void setRootProperty(const std::string& display, const std::string& name,
                     const std::vector<std::uint8_t>& bytes, int format = 8);

} // namespace kestrova::test

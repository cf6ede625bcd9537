#pragma once

#include <string>
#include <string_view>

namespace kestrova::ThreadName {

// Names the calling thread for debuggers, top and crash reports. Linux keeps at most 15 bytes of a
// thread name; a longer name is cut to that.
void setCurrent(std::string_view name);

std::string current();

} // namespace kestrova::ThreadName

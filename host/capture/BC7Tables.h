#pragma once

#include "core/messages/BC7Tables.h"

namespace kestrova::BC7Tables {

// Mode 1 is searched only for blocks that mode 6 reproduces worse than this.
inline constexpr int kMode1Threshold = 256;

} // namespace kestrova::BC7Tables

#pragma once

#include "core/messages/MessageType.h"

#include <string_view>

namespace kestrova {

// The kind's name as the code spells it ("ack", "cursorHello"), for error texts.
std::string_view caseName(MessageType type);

} // namespace kestrova

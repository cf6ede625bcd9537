/*
 * Falls back to "Mac" when the name is absent or empty.
 */
#include "host/session/HostName.h"

namespace kestrova {

std::string hostName(ComputerName& computerName) {
    auto name = computerName.current();
    return name && !name->empty() ? *name : "Mac";
}

} // namespace kestrova

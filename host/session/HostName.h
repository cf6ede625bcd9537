#pragma once

#include "os/computername/ComputerName.h"

#include <string>

namespace kestrova {

// The name viewers are told this machine goes by: the computer's name, or a plain stand-in when the
// system has none.
std::string hostName(ComputerName& computerName);

} // namespace kestrova

#pragma once

#include "tests/support/DisplayNumberHold.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::test {

// An X server process on a display number held for it (see DisplayNumberHold) from before it starts until
// this object goes, killed or not.
struct XServerProcess {
    pid_t pid = -1;
    DisplayNumberHold number;

    // ":N", for connecting.
    const std::string& display() const { return number.display(); }

    // Starts `arguments` (the program first) on a free display number, listening there on the path socket
    // only, and waits until the server says it is ready (-displayfd). The server's output goes nowhere,
    // and it goes with the test even when the test crashes. Nothing when no number is free or it does not
    // come up within a generous limit (whatever did start is stopped then).
    static std::optional<XServerProcess> launch(std::vector<std::string> arguments);

    // Sends the signal and waits until the server has gone. The number stays held.
    void stop(int signal);
};

} // namespace kestrova::test

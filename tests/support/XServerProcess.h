#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::test {

// An X server process that picks a free display number itself and reports it (-displayfd).
struct XServerProcess {
    pid_t pid = -1;
    // ":N", for connecting.
    std::string display;

    // Starts `arguments` (the program first), where "{fd}" stands for the descriptor the server writes
    // its display number to. The server's output goes nowhere, and it goes with the test even when the
    // test crashes. Nothing when it does not come up within a generous limit (whatever did start is
    // stopped then).
    static std::optional<XServerProcess> launch(std::vector<std::string> arguments);

    // Sends the signal and waits until the server has gone.
    void stop(int signal);
};

} // namespace kestrova::test

// Starts a sound tap on the given server and dies at once without stopping it, as a crashing host would:
//   sound_tap_starter <server> <state file>
// Exits with 1 when the tap could not be started.
#include "os/audio/PulseSoundTap.h"
#include "os/dispatch/SerialQueue.h"

#include <csignal>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    kestrova::PulseSoundTap::Options options;
    options.server = argv[1];
    options.stateFile = argv[2];
    kestrova::SerialQueue io("starter.io");
    kestrova::PulseSoundTap tap(options);
    try {
        tap.start(io, [](std::span<const kestrova::TapBuffer>) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::raise(SIGKILL);
    return 3;
}

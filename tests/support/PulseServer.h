#pragma once

#include "tests/support/ChildProgram.h"
#include "tests/support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// A sound server of a test's own: a PulseAudio daemon on a socket in a temporary folder, with null sinks of
// the given names (48000 Hz; the first is the default), so tests never touch the user's sound. Stopped
// when the object goes.
class PulseServer {
public:
    // Nothing when pulseaudio is missing or does not answer within a generous limit.
    static std::unique_ptr<PulseServer> start(const std::vector<std::string>& sinks = {"speakers"});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<socket>", as PULSE_SERVER or the server argument of a client connection takes it.
    std::string address() const { return "unix:" + socket_; }

    // The daemon's own log, for a failing test to print.
    std::string log() const;

    // Kills the daemon at once (as a crash would) and waits until it has gone.
    void kill();

    // Stops the daemon where it is (SIGSTOP), as a hung server: its socket still takes connections and
    // requests, and nothing answers them. resume() lets it go on.
    void suspend();
    void resume();

private:
    PulseServer() = default;
    void stopWith(int signal);

    TempFolder folder_;
    std::string socket_;
    std::unique_ptr<ChildProgram> daemon_;
};

} // namespace kestrova::test

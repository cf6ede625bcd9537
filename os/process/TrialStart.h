#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

// Starts a program as a child process on trial: the program is to say that it is up (ReadySignal, through
// a pipe whose descriptor it finds in an environment variable) and then to keep running for a while.
// The child gets standard input, output and error and the pipe, and no other descriptor of the caller:
// sockets, locks and files the caller still holds stay with it, whatever their close-on-exec flag.
//
// Meant for a program that is about to end and hand over to the child: a child that passes is left
// running (and is not reaped), one that fails is ended and reaped.
class TrialStart {
public:
    struct Limits {
        std::chrono::milliseconds ready;  // from the start to the program's word that it is up
        std::chrono::milliseconds settle; // from that word, during which it must not end
    };

    // Runs the trial: nothing when the program said it was up and still ran `settle` later (or meanwhile
    // ended with status 0, as a program its user quits does); otherwise
    // what went wrong, as a phrase ("exited with status 1", "ended with signal 11", "didn't say it was up
    // within 30 s", "couldn't be started: …"). `arguments` is null-terminated, argv[0] first; the
    // environment is the caller's, with `readyVariable` naming the pipe's descriptor.
    static std::optional<std::string> run(const std::filesystem::path& executable, char* const* arguments,
                                          const std::string& readyVariable, Limits limits);
};

} // namespace kestrova

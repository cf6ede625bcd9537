#pragma once

#include <optional>
#include <string>

namespace kestrova {

// The started program's side of TrialStart: the pipe to say "up" through, found in an environment
// variable and taken out of the environment (so that nothing the program starts in turn inherits it).
class ReadySignal {
public:
    // The pipe named by the variable, when there is one and it is a pipe; it is closed on exec from here on.
    static std::optional<ReadySignal> take(const std::string& variable);

    ReadySignal(ReadySignal&& other) noexcept;
    ReadySignal& operator=(ReadySignal&& other) noexcept;
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;
    ~ReadySignal();

    // Says "up" once and lets go of the pipe.
    void send();

private:
    explicit ReadySignal(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace kestrova

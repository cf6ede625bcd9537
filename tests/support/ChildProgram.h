#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::test {

// A program run for real by a test as a process of its own: its own environment on top of the test's, its
// standard output and error into one file that the test reads line by line. It goes with the test even when
// the test crashes, and is asked to quit (then killed) if still running when the object goes.
class ChildProgram {
public:
    // Starts `program` (searched on PATH when it is a bare name) with `arguments`, in the caller's
    // environment with `environment` over it (an empty value removes a variable). Nothing when it could not
    // be started.
    static std::unique_ptr<ChildProgram> start(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments,
                                               const std::map<std::string, std::string>& environment,
                                               const std::filesystem::path& output);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Every whole line written so far.
    std::vector<std::string> lines() const;
    // The last `count` lines, one text, for failure messages.
    std::string tail(std::size_t count = 60) const;

    // Polls the output until a line satisfies `matches`, for at most `limit`; the line, or nothing (also
    // when the program ended first).
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches,
                                           std::chrono::milliseconds limit) const;

    // False once the program has ended (an ended program is reaped here).
    bool running();

    // Sends the signal, then waits at most `limit` for the program to end: its wait status, or nothing when
    // it is still there (it is killed when the object goes).
    std::optional<int> stop(int signal, std::chrono::milliseconds limit);

    // Its process id, for what the system tells about the process (its use of the processor).
    pid_t pid() const { return pid_; }

private:
    explicit ChildProgram(pid_t pid, std::filesystem::path output) : pid_(pid), output_(std::move(output)) {}
    std::optional<int> reap(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path output_;
};

} // namespace kestrova::test

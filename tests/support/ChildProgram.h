#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kestrova::test {

// One of our programs run for real by a test: its own environment on top of the test's, its output into
// a file. It goes with the test even when the test crashes, and is killed if still running when the
// object goes.
class ChildProgram {
public:
    // Nothing when it could not be started.
    static std::optional<ChildProgram> start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::string>& environment,
                                             const std::filesystem::path& output);
    ~ChildProgram();
    ChildProgram(ChildProgram&& other) noexcept;
    ChildProgram& operator=(ChildProgram&&) = delete;
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Whether it is still running (an ended program is reaped here).
    bool running();

    // Sends the signal and waits up to `limitSeconds` for the program to end: its wait status, or
    // nothing when it did not end in time (it is then killed).
    std::optional<int> stop(int signal, double limitSeconds);

    // The exit status it ended with, once it has ended.
    const std::optional<int>& status() const { return status_; }

private:
    explicit ChildProgram(pid_t pid) : pid_(pid) {}

    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace kestrova::test

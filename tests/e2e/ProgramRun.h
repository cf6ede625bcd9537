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

// One of our programs run as its own process, its standard output and error written to a log file that
// the test reads line by line. The process goes with the test even when the test crashes.
class ProgramRun {
public:
    // Starts `program` with `arguments` in the caller's environment with `environment` over it (an empty
    // value removes a variable). Nothing when it could not be started.
    static std::unique_ptr<ProgramRun> start(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const std::map<std::string, std::string>& environment,
                                             const std::filesystem::path& log);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Every whole line written so far.
    std::vector<std::string> lines() const;
    // The last `count` lines, one text, for failure messages.
    std::string tail(std::size_t count = 60) const;

    // Polls the log until a line satisfies `matches`, for at most `limit`; the line, or nothing (also
    // when the program ended first).
    std::optional<std::string> waitForLine(const std::function<bool(const std::string&)>& matches,
                                           std::chrono::milliseconds limit) const;

    // Sends the signal; then waits for the exit at most `limit`. The exit status as waitpid gives it, or
    // nothing when the process is still there (it is killed at the end).
    std::optional<int> stop(int signal, std::chrono::milliseconds limit);

    pid_t pid() const { return pid_; }

    // False once the process has ended.
    bool running();

private:
    ProgramRun() = default;
    std::optional<int> reap(std::chrono::milliseconds limit);

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_;
};

bool startsWith(const std::string& text, const std::string& start);
bool endsWith(const std::string& text, const std::string& end);

} // namespace kestrova::test

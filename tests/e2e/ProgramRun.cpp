/*
 * Runs a program as a child process and watches it through two channels: its log file, reread from
 * the start on each look, and its wait status. start builds the arguments and environment, forks
 * and execs; lines, tail and waitForLine read only the log, while running, stop and the destructor
 * go through reap. The kernel hands out an exit status once, so reap stores it in status_ and
 * later calls answer from there.
 */
#include "tests/e2e/ProgramRun.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrova::test {

namespace {

// Inherited entries that are overridden are dropped first, so no name appears twice. With A=1
// inherited, an override of A to 2 leaves only A=2, and an empty override leaves no A at all.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& over) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals == std::string::npos || over.count(text.substr(0, equals)) == 0) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : over) {
        if (!value.empty()) {
            result.push_back(name + "=" + value);
        }
    }
    return result;
}

// The result points into the strings of `texts`, which must stay alive and unchanged until execve
// has read them. execve finds the end of the array by the closing null.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size check comes first because the unsigned subtraction would wrap for a text shorter
    // than `end`.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::unique_ptr<ProgramRun> ProgramRun::start(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments,
                                              const std::map<std::string, std::string>& environment,
                                              const std::filesystem::path& log) {
    // Everything that allocates is done before the fork, as the child may not allocate between
    // fork and exec.
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);
    const std::string logPath = log.string();

    std::unique_ptr<ProgramRun> run(new ProgramRun());
    run->log_ = log;
    const pid_t pid = ::fork();
    if (pid < 0) {
        return nullptr;
    }
    // A failed exec ends the child with code 127. The caller still gets a run, and sees the
    // failure only in the exit status.
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int devNull = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
        }
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    run->pid_ = pid;
    return run;
}

// An exit status of 0 still counts as ended, since the test is whether stop returned a value.
// Destruction can block for up to 20 seconds after each signal.
ProgramRun::~ProgramRun() {
    if (!stop(SIGTERM, std::chrono::seconds(20))) {
        stop(SIGKILL, std::chrono::seconds(20));
    }
}

std::vector<std::string> ProgramRun::lines() const {
    std::ifstream in(log_);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        // getline reaches the end of the file only when the last line has no newline, so "a\nb"
        // yields just "a".
        if (in.eof()) {
            break; // a line still being written
        }
        result.push_back(line);
    }
    return result;
}

std::string ProgramRun::tail(std::size_t count) const {
    const auto all = lines();
    std::ostringstream text;
    for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) {
        text << "  | " << all[i] << "\n";
    }
    return text.str();
}

std::optional<std::string> ProgramRun::waitForLine(const std::function<bool(const std::string&)>& matches,
                                                   std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (const auto& line : lines()) {
            if (matches(line)) {
                return line;
            }
        }
        // Checked after the log is read, so even a zero limit gets one look.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ProgramRun::running() {
    return !reap(std::chrono::milliseconds(0)) && pid_ > 0;
}

std::optional<int> ProgramRun::stop(int signal, std::chrono::milliseconds limit) {
    // Once reaped, the pid may belong to another process, so no signal is sent. A pid of -1 would
    // make kill address every process it may signal.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, signal);
    }
    return reap(limit);
}

std::optional<int> ProgramRun::reap(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = status;
            return status_;
        }
        // Zero from waitpid means the child still runs, and an interrupted call is retried; any
        // other error ends the wait.
        if (done < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kestrova::test

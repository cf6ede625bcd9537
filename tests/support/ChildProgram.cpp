/*
 * Runs a program by fork and exec and follows it through its output file and its wait status.
 * Starting resolves the path and builds the argument and environment arrays in the parent, then
 * the child only redirects its streams and execs. Reading opens the file afresh on each call and
 * shares no position with the writer. Ending goes through reap, which stores the status once,
 * because the system hands it out a single time; later calls answer from the stored value.
 */
#include "tests/support/ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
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

// Where a bare name is found on the caller's PATH, as a shell would find it; found here rather than in the
// child, where only async-signal-safe calls are allowed.
std::optional<std::filesystem::path> located(const std::filesystem::path& program) {
    // A name with a slash is used as it stands, with no check here.
    if (program.string().find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty PATH entry means the current directory.
        const auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& over) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        // Inherited entries that are overridden are dropped first, so no name appears twice. An
        // empty override is then not added back, which removes the variable.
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

// The pointers borrow the strings' storage, so the vector must stay alive and unchanged until
// exec. The closing null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

std::unique_ptr<ChildProgram> ChildProgram::start(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::map<std::string, std::string>& environment,
                                                  const std::filesystem::path& output) {
    // Everything the child needs is made before the fork.
    const auto path = located(program);
    if (!path) {
        return nullptr;
    }
    // The program sees its name as the caller gave it, not the path found for it.
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(env);

    // Truncating removes an earlier run's lines, which waitForLine could otherwise match. The
    // close-on-exec flag is not copied by dup2, so the program keeps the file only as its standard
    // output and error.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out);
        return nullptr;
    }
    // The death signal set here follows the thread that called start, not just the process, so
    // that thread must last as long as the program is needed.
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) {
            ::dup2(in, STDIN_FILENO);
        }
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execve(path->c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    // A failed exec shows up later, as exit status 127, since the fork itself succeeded.
    return std::unique_ptr<ChildProgram>(new ChildProgram(pid, output));
}

ChildProgram::~ChildProgram() {
    // An ended program returns its stored status at once; one that ignores both signals can hold
    // the destructor for 40 seconds.
    if (!stop(SIGTERM, std::chrono::seconds(20))) {
        stop(SIGKILL, std::chrono::seconds(20));
    }
}

std::vector<std::string> ChildProgram::lines() const {
    std::ifstream in(output_);
    std::vector<std::string> result;
    std::string line;
    while (std::getline(in, line)) {
        // Reaching the end of the file while reading a line means it has no newline yet:
        // "ready\nwai" yields only "ready".
        if (in.eof()) {
            break; // a line still being written
        }
        result.push_back(line);
    }
    return result;
}

std::string ChildProgram::tail(std::size_t count) const {
    const auto all = lines();
    std::ostringstream text;
    // With 100 lines and a count of 60 this starts at 40. The comparison keeps the unsigned
    // subtraction from wrapping when there are fewer lines.
    for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i) {
        text << "  | " << all[i] << "\n";
    }
    return text.str();
}

std::optional<std::string> ChildProgram::waitForLine(const std::function<bool(const std::string&)>& matches,
                                                     std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round looks at the whole file again, so a line written before the call also matches,
    // and even a zero limit gets one look.
    for (;;) {
        for (const auto& line : lines()) {
            if (matches(line)) {
                return line;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool ChildProgram::running() {
    // The order matters: reap may set the pid to -1, which the second test then reads.
    return !reap(std::chrono::milliseconds(0)) && pid_ > 0;
}

std::optional<int> ChildProgram::stop(int signal, std::chrono::milliseconds limit) {
    // Once reaped, the pid may belong to another process, so it must not be signalled.
    if (!status_ && pid_ > 0) {
        ::kill(pid_, signal);
    }
    return reap(limit);
}

std::optional<int> ChildProgram::reap(std::chrono::milliseconds limit) {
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
        // An interrupted wait is simply tried again.
        if (done < 0 && errno != EINTR) {
            pid_ = -1; // not ours to wait for any more
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kestrova::test

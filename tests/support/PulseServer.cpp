#include "tests/support/PulseServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrova::test {

namespace {

// The daemon answers in well under a second; this only guards against a machine under heavy load.
constexpr auto startLimit = std::chrono::seconds(30);

bool answers(const std::string& socketPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// The caller's environment without anything that would lead the daemon to the user's session, its
// configuration or a desktop bus.
std::vector<std::string> privateEnvironment(const std::string& home) {
    static const char* const dropped[] = {
        "DISPLAY=",        "HOME=",  "XDG_RUNTIME_DIR=",         "XDG_CONFIG_HOME=",
        "XDG_STATE_HOME=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS="};
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool keep = true;
        for (const char* prefix : dropped) {
            keep = keep && text.rfind(prefix, 0) != 0;
        }
        if (keep) {
            result.push_back(text);
        }
    }
    result.push_back("HOME=" + home);
    result.push_back("XDG_RUNTIME_DIR=" + home);
    result.push_back("XDG_CONFIG_HOME=" + home + "/config");
    result.push_back("XDG_STATE_HOME=" + home + "/state");
    result.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

} // namespace

std::unique_ptr<PulseServer> PulseServer::start(const std::vector<std::string>& sinks) {
    auto server = std::unique_ptr<PulseServer>(new PulseServer());
    const std::string home = server->folder_.path().string();
    server->socket_ = home + "/native";
    const std::string logPath = home + "/daemon.log";

    // The daemon reads its modules and the default sink from a script of ours, never the system's.
    const std::string script = home + "/start.pa";
    {
        std::ofstream file(script);
        file << "load-module module-native-protocol-unix socket=" << server->socket_ << " auth-anonymous=1\n";
        for (const auto& sink : sinks) {
            file << "load-module module-null-sink sink_name=" << sink << " rate=48000\n";
        }
        if (!sinks.empty()) {
            file << "set-default-sink " << sinks.front() << "\n";
        }
    }
    std::vector<std::string> args{"pulseaudio",
                                  "-n",
                                  "--daemonize=no",
                                  "--exit-idle-time=-1",
                                  "--use-pid-file=no",
                                  "--disable-shm=yes",
                                  "--log-target=stderr",
                                  "-F",
                                  script};
    std::vector<std::string> environment = privateEnvironment(home);
    std::vector<char*> argv = pointers(args);
    std::vector<char*> envp = pointers(environment);

    const pid_t pid = ::fork();
    if (pid < 0) {
        return nullptr;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec. The daemon goes with the test even when the
        // test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devNull = ::open("/dev/null", O_RDWR);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull >= 0) {
            ::dup2(devNull, STDIN_FILENO);
            ::dup2(devNull, STDOUT_FILENO);
        }
        if (log >= 0) {
            ::dup2(log, STDERR_FILENO);
        }
        ::execvpe("pulseaudio", argv.data(), envp.data());
        ::_exit(127);
    }
    server->pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(server->socket_)) {
            return server;
        }
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            server->pid_ = -1; // it gave up: missing, or refused its arguments
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

PulseServer::~PulseServer() {
    stopWith(SIGTERM);
}

void PulseServer::kill() {
    stopWith(SIGKILL);
}

std::string PulseServer::log() const {
    std::ifstream file(folder_.path() / "daemon.log");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void PulseServer::stopWith(int signal) {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, signal);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace kestrova::test

#include "tests/support/PulseServer.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kestrova::test {

namespace {

// The daemon answers in well under a second; this only guards against a machine under heavy load.
constexpr auto startLimit = std::chrono::seconds(30);
// It quits at once on a signal; beyond this it is killed.
constexpr auto stopLimit = std::chrono::seconds(30);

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

// Over the caller's environment: nothing that would lead the daemon to the user's session, its
// configuration or a desktop bus.
std::map<std::string, std::string> privateEnvironment(const std::string& home) {
    std::map<std::string, std::string> result{
        {"DISPLAY", ""},
        {"HOME", home},
        {"XDG_RUNTIME_DIR", home},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_STATE_HOME", home + "/state"},
        {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (text.starts_with("PULSE_")) {
            result[text.substr(0, text.find('='))] = "";
        }
    }
    return result;
}

} // namespace

std::unique_ptr<PulseServer> PulseServer::start(const std::vector<std::string>& sinks) {
    auto server = std::unique_ptr<PulseServer>(new PulseServer());
    const std::string home = server->folder_.path().string();
    server->socket_ = home + "/native";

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
    // Its log goes to standard error, which the daemon's output file takes.
    server->daemon_ = ChildProgram::start("pulseaudio",
                                          {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                           "--disable-shm=yes", "--log-target=stderr", "-F", script},
                                          privateEnvironment(home), home + "/daemon.log");
    if (!server->daemon_) {
        return nullptr;
    }

    const auto deadline = std::chrono::steady_clock::now() + startLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (answers(server->socket_)) {
            return server;
        }
        if (!server->daemon_->running()) {
            return nullptr; // it gave up: refused its arguments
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

void PulseServer::suspend() {
    if (daemon_) {
        ::kill(daemon_->pid(), SIGSTOP);
    }
}

void PulseServer::resume() {
    if (daemon_) {
        ::kill(daemon_->pid(), SIGCONT);
    }
}

void PulseServer::stopWith(int signal) {
    if (daemon_) {
        resume(); // a stopped daemon would keep a polite signal pending
        daemon_->stop(signal, stopLimit);
        daemon_.reset();
    }
}

} // namespace kestrova::test

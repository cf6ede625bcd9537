/*
 * Turns quit signals into ordinary event loop work: the handler writes to a pipe, and a socket
 * notifier on the read end makes the call. The pipe is global because a signal handler gets no
 * object to work with. If the pipe can't be made, no handlers are installed and the signals keep
 * their former effect.
 */
#include "os/qtloop/QuitSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrova {

namespace {

std::array<int, 2> pipeEnds{-1, -1};
constexpr std::array<int, 3> quitSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
}

} // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) {
    if (::pipe2(pipeEnds.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [onQuit = std::move(onQuit)] {
        char bytes[16];
        // Empties the pipe, so several signals may give one call; O_NONBLOCK ends the loop once
        // nothing is left.
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
        }
        if (onQuit) {
            onQuit();
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : quitSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

QuitSignals::~QuitSignals() {
    if (notifier_ == nullptr) {
        return;
    }
    // Handlers go first, so none writes to a closed descriptor; the notifier goes before the
    // descriptor it watches.
    for (const int signal : quitSignals) {
        std::signal(signal, SIG_DFL);
    }
    delete notifier_;
    notifier_ = nullptr;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds = {-1, -1};
}

} // namespace kestrova

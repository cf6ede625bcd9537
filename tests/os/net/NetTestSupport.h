#pragma once

#include "os/net/Connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace kestrova::test {

// Things that happen on a queue, waited for from the test's thread. The time limit only keeps a broken
// build from hanging; nothing is measured.
class Events {
public:
    void add(std::string event) {
        // Told under the lock: once a waiter has seen the event, this call no longer touches the object.
        std::lock_guard guard(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return done(events_); });
    }

    bool waitForCount(std::size_t count) {
        return waitFor([count](const auto& events) { return events.size() >= count; });
    }

    std::vector<std::string> all() {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

inline Connection::StateHandler recordStates(Events& events) {
    return [&events](Connection::State state, const std::optional<NetworkError>& error) {
        events.add(std::string(stateName(state)) + (error ? std::string(": ") + error->what() : ""));
    };
}

// A plain blocking socket on the test's thread: the far end whose every write and close the test decides.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd_(fd) {}
    RawSocket(RawSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawSocket& operator=(RawSocket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~RawSocket() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    static RawSocket connectTo(std::uint16_t port) {
        RawSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return RawSocket();
        }
        const int on = 1;
        ::setsockopt(socket.fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return socket;
    }

    bool valid() const { return fd_ >= 0; }

    bool write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything until the peer's end of stream; `error` is the errno that cut it short, else 0.
    std::vector<std::uint8_t> readToEnd(int& error) {
        std::vector<std::uint8_t> bytes;
        std::uint8_t buffer[65536];
        error = 0;
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                error = errno;
                return bytes;
            }
            if (n == 0) {
                return bytes;
            }
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
    }

    // Up to n bytes: fewer only when the stream ends, fails or the receive limit runs out first.
    std::vector<std::uint8_t> read(std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::recv(fd_, bytes.data() + done, n - done, 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

    // Receives give up after this long, so a broken build fails instead of hanging.
    void limitReceives(int seconds) {
        const timeval limit{seconds, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }

    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

    // Closes with a reset instead of the orderly end.
    void reset() {
        const linger abortive{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A port on loopback that nothing listens on.
inline std::uint16_t closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Bytes that say where they sit: message m, byte i.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7919 + (i >> 8)) & 0xFF);
    }
    return bytes;
}

} // namespace kestrova::test

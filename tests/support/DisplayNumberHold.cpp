#include "tests/support/DisplayNumberHold.h"

#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace kestrova::test {

DisplayNumberHold::DisplayNumberHold(const std::string& display) {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        return;
    }
    const std::string name = "/tmp/.X11-unix/X" + display.substr(1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

DisplayNumberHold::~DisplayNumberHold() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

DisplayNumberHold::DisplayNumberHold(DisplayNumberHold&& other) noexcept
    : socket_(std::exchange(other.socket_, -1)) {}

DisplayNumberHold& DisplayNumberHold::operator=(DisplayNumberHold&& other) noexcept {
    if (this != &other) {
        if (socket_ >= 0) {
            ::close(socket_);
        }
        socket_ = std::exchange(other.socket_, -1);
    }
    return *this;
}

} // namespace kestrova::test

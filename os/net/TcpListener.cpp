/*
 * Binds and listens with plain socket calls in the constructor, so a taken port fails at once and
 * the port number is known before a queue is involved. Starting moves the callbacks into the
 * shared Core and posts begin(), where an asio acceptor adopts the descriptor and a chain of
 * accepts runs, one pending at a time. Each peer is handed out as an unstarted TcpConnection. Once
 * begin() is posted, Core's acceptor, callbacks and stopped flag are touched on the queue only, so
 * a release elsewhere posts stop() instead of calling it.
 */
#include "os/net/TcpListener.h"

#include "core/platform/ProgrammingError.h"
#include "os/dispatch/SerialQueue.h"
#include "os/net/TcpConnection.h"

#include <arpa/inet.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

namespace {

using asio::ip::tcp;

NetworkError systemError(int code) {
    return NetworkError(std::error_code(code, std::system_category()));
}

// A socket bound and listening, as a plain descriptor: the queue's context adopts it at start.
struct Bound {
    int fd = -1;
    bool ipv6 = false;
};

Bound bindAndListen(std::uint16_t port, const TcpParameters& parameters, TcpListener::Scope scope) {
    // Loopback goes straight to IPv4. For everyAddress a failed IPv6 socket falls through to IPv4,
    // and ipv6 records which family the later steps must use.
    const bool wantIPv6 = scope == TcpListener::Scope::everyAddress;
    int fd = wantIPv6 ? ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    const bool ipv6 = fd >= 0;
    if (!ipv6) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    if (fd < 0) {
        throw systemError(errno);
    }
    // The code arrives by value, so close() cannot overwrite errno before it is thrown.
    auto fail = [fd](int code) {
        ::close(fd);
        throw systemError(code);
    };
    const int on = 1;
    const int off = 0;
    // A restarted host must not wait for its old connections' TIME_WAIT to pass.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        fail(errno);
    }
    if (ipv6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
        fail(errno);
    }
    // The device is set before bind() and listen(), so no peer can get in through another
    // interface meanwhile.
    if (parameters.requiredInterface) {
        const std::string& name = *parameters.requiredInterface;
        if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                         static_cast<socklen_t>(name.size())) != 0) {
            fail(errno);
        }
    }
    int result = 0;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_any;
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(scope == TcpListener::Scope::loopback ? INADDR_LOOPBACK : INADDR_ANY);
        result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // listen() runs only after a successful bind(), so errno belongs to the call that failed.
    if (result != 0 || ::listen(fd, SOMAXCONN) != 0) {
        fail(errno);
    }
    return {fd, ipv6};
}

// Asks the kernel instead of echoing the request, because port 0 becomes a real number only in
// bind(). The stored port is in network order: bytes 1F 90 read as 8080. Gives 0 when the socket
// cannot be asked.
std::uint16_t boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 0;
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Errors that concern one would-be connection, not the listener.
bool concernsOnePeer(const asio::error_code& error) {
    // Linux reports a new connection's pending network errors through accept(), and EPERM when a
    // firewall rule forbids it; the next accept may well succeed.
    return error == asio::error::connection_aborted || error == asio::error::try_again ||
           error == asio::error::interrupted || error.value() == EPROTO || error.value() == EPERM;
}

} // namespace

// Shared because each pending accept holds a reference: Core can outlive the TcpListener until its
// last completion has run.
struct TcpListener::Core : std::enable_shared_from_this<Core> {
    explicit Core(TcpParameters p) : parameters(std::move(p)) {}
    ~Core() {
        // Still set only if the acceptor never took the descriptor over; otherwise closing here
        // would close it twice.
        if (bound.fd >= 0) {
            ::close(bound.fd);
        }
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    TcpParameters parameters;
    Bound bound;
    Queue* queue = nullptr;
    asio::io_context* context = nullptr;
    std::optional<tcp::acceptor> acceptor;
    std::function<void(std::shared_ptr<Connection>)> onNewConnection;
    std::function<void(const NetworkError&)> onFailed;
    bool stopped = false;

    void begin() {
        // A cancel or release on the queue can come before this posted call.
        if (stopped) {
            return;
        }
        acceptor.emplace(*context);
        asio::error_code error;
        acceptor->assign(bound.ipv6 ? tcp::v6() : tcp::v4(), bound.fd, error);
        if (error) {
            fail(error);
            return;
        }
        // The acceptor owns the descriptor from here on. When assign() fails, it stays in bound
        // for the destructor to close.
        bound.fd = -1;
        accept();
    }

    void accept() {
        acceptor->async_accept([self = shared_from_this()](const asio::error_code& error, tcp::socket peer) {
            // Closing the acceptor completes the pending accept with an error; that completion
            // ends here, unreported.
            if (self->stopped) {
                return;
            }
            if (error) {
                if (concernsOnePeer(error)) {
                    self->accept();
                } else {
                    self->fail(error);
                }
                return;
            }
            asio::error_code ignored;
            // The accepted socket is tied to this listener's context. As a plain descriptor it can
            // join whichever queue the connection is started on.
            const int fd = peer.release(ignored);
            auto connection = std::make_shared<TcpConnection>(fd, self->parameters);
            // The next accept is armed before the callback runs, so a cancel from within the
            // callback closes it along with the acceptor.
            self->accept();
            if (self->onNewConnection) {
                self->onNewConnection(std::move(connection));
            }
        });
    }

    void fail(const asio::error_code& error) {
        // Copied first because stop() clears onFailed; the handler then finds the listener already
        // closed.
        const auto handler = onFailed;
        stop();
        if (handler) {
            handler(NetworkError(error));
        }
    }

    void stop() {
        if (stopped) {
            return;
        }
        stopped = true;
        // Dropping the callbacks also frees what they captured, even while a pending accept still
        // keeps Core alive.
        onNewConnection = nullptr;
        onFailed = nullptr;
        asio::error_code ignored;
        if (acceptor) {
            acceptor->close(ignored);
        }
    }
};

TcpListener::TcpListener(std::uint16_t port, TcpParameters parameters, Scope scope)
    : core_(std::make_shared<Core>(std::move(parameters))) {
    core_->bound = bindAndListen(port, core_->parameters, scope);
    port_ = boundPort(core_->bound.fd);
}

TcpListener::~TcpListener() {
    // Never started: nothing is pending, and dropping the last reference to Core closes the
    // descriptor.
    if (!core_->context) {
        return;
    }
    if (core_->queue->isCurrent()) {
        core_->stop();
    } else {
        // The lambda's own reference keeps Core alive until the queue gets to it.
        asio::post(*core_->context, [core = core_] { core->stop(); });
    }
}

void TcpListener::start(Queue& queue) {
    if (core_->queue) {
        programmingError("a listener started twice");
    }
    auto* serial = dynamic_cast<SerialQueue*>(&queue);
    if (!serial) {
        programmingError("TCP listeners run on a SerialQueue");
    }
    core_->queue = &queue;
    core_->context = &serial->context();
    // Completions may run after the TcpListener is gone, so they use Core's copies; a callback set
    // after this point has no effect.
    core_->onNewConnection = std::move(onNewConnection);
    core_->onFailed = std::move(onFailed);
    onNewConnection = nullptr;
    onFailed = nullptr;
    asio::post(*core_->context, [core = core_] { core->begin(); });
}

void TcpListener::cancel() {
    // Before start() there is no queue to be on, so any thread may cancel.
    if (core_->queue && !core_->queue->isCurrent()) {
        programmingError("a listener used off the queue it was started on");
    }
    core_->stop();
}

} // namespace kestrova

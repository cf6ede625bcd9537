/*
 * Carries one TCP stream, dialled or accepted, as a chain of asynchronous steps on a serial queue.
 * The public object only checks the queue and forwards to a shared core, which each pending
 * handler holds, so work under way outlives the object. Starting leads through resolving and
 * connecting, or adopting the accepted socket, to readiness, after which queued receives and sends
 * are served one at a time in order. Failure closes the socket at once and tells those still
 * waiting. Cancelling a ready connection instead sends what is queued, shuts the write side,
 * discards what arrives, and closes when both directions end or the grace time runs out.
 */
#include "os/net/TcpConnection.h"

#include "core/platform/ProgrammingError.h"
#include "os/dispatch/SerialQueue.h"
#include "os/net/InterfaceFacts.h"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova {

namespace {

using asio::ip::tcp;

// Reads grow the buffer as bytes arrive, so a large announced length costs memory only once it comes.
constexpr std::size_t firstChunk = 64 * 1024;
// Size of the buffer that is reused for bytes thrown away after a cancel.
constexpr std::size_t drainChunk = 64 * 1024;

// A dual-stack listener sees IPv4 peers as ::ffff:a.b.c.d; they are IPv4 peers.
asio::ip::address plain(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        // This conversion throws for an address that is not mapped, so the test above has to come
        // first.
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return address;
}

// The far end of an accepted socket, known before the connection starts.
std::optional<Endpoint> peerOf(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    tcp::endpoint endpoint;
    // The call sets size to the length the address really has. It fails when the peer has already
    // gone, and the capacity check keeps the copy below inside the endpoint.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || size > endpoint.capacity()) {
        return std::nullopt;
    }
    std::memcpy(endpoint.data(), &peer, size);
    endpoint.resize(size);
    return Endpoint{plain(endpoint.address()).to_string(), endpoint.port()};
}

} // namespace

// The state behind a connection. Apart from the abandoned flag, it is touched only on the queue
// once started, so it needs no lock. Handlers keep it alive through shared_from_this(), which is
// why it has to be owned by a shared_ptr.
struct TcpConnection::Core : std::enable_shared_from_this<Core> {
    struct Receive {
        std::size_t length;
        ReceiveCompletion completion;
    };
    struct Send {
        MessageBytes bytes;
        SendCompletion completion;
    };

    explicit Core(TcpParameters p) : parameters(std::move(p)) {}
    ~Core() {
        // Still set only when begin() never took the descriptor over, as when the connection was
        // not started or was cancelled before it began.
        if (acceptedFd >= 0) {
            ::close(acceptedFd);
        }
    }
    // A copy would close the same descriptor a second time.
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    TcpParameters parameters;
    std::optional<Endpoint> target; // outgoing connections
    int acceptedFd = -1;            // accepted ones, until start

    Queue* queue = nullptr;
    // Null until start(); cancel() and the destructor read it as the sign that nothing has been
    // queued yet.
    asio::io_context* context = nullptr;
    std::optional<tcp::socket> socket;
    std::optional<tcp::resolver> resolver;
    // Resolver results in the order they are tried.
    std::vector<tcp::endpoint> addresses;
    std::optional<asio::steady_timer> graceTimer;

    StateHandler onState;
    ProgressHandler onProgress;
    State state = State::setup;
    // False between start() and the queued begin(). A cancel in that gap has no socket to close
    // and leaves begin() to return early.
    bool began = false;
    // True from becomeReady() until fail() or close(). It stays true through a cancel, so that
    // sends already queued can still go out.
    bool connected = false;
    bool cancelled = false;
    bool closed = false;
    // Set once, by the first error; later receives and sends are answered with it.
    std::optional<NetworkError> failure;
    bool peerEnded = false;

    std::deque<Receive> receives;
    std::vector<std::uint8_t> inbound; // for the first receive; zeroed up to its size
    // Bytes of inbound that hold received data; the next read goes in right behind them.
    std::size_t filled = 0;
    // One read at a time: set for a normal read, a draining read and the queued answer after the
    // peer's end.
    bool reading = false;

    std::deque<Send> sends;
    bool writing = false;

    // After cancel: the write side is shut once the sends are out; the read side is done at EOF.
    bool shutDown = false;
    // The read side has ended, by EOF or by an error, after a cancel.
    bool drained = false;
    std::vector<std::uint8_t> scratch;

    std::optional<std::string> interface;
    std::optional<Endpoint> remote;

    // The owner released the connection (on any thread): from then on no callback of its may start.
    std::atomic<bool> abandoned{false};

    // Called first in everything that runs on the queue and may call the owner back.
    void checkAbandoned() {
        // The acquire pairs with the release in the destructor, which may run on another thread.
        // The state handler is dropped before cancel(), so the notice that cancel() queues finds
        // nobody to call.
        if (abandoned.load(std::memory_order_acquire) && !cancelled) {
            onState = nullptr;
            cancel();
        }
    }

    // State changes are told from queued work, in order; after cancel only "cancelled" is.
    void notify(State next, std::optional<NetworkError> error = std::nullopt) {
        // The state changes at once but the handler runs later, so state() can be ahead of the
        // last change the owner was told.
        state = next;
        asio::post(*context, [self = shared_from_this(), next, error = std::move(error)] {
            self->checkAbandoned();
            if (self->cancelled && next != State::cancelled) {
                return;
            }
            // The copy keeps the handler alive while it runs, even though the member is cleared
            // for the final notice to release what it captured.
            const StateHandler handler = self->onState;
            if (next == State::cancelled) {
                self->onState = nullptr;
            }
            if (handler) {
                handler(next, error);
            }
        });
    }

    void begin() {
        began = true;
        checkAbandoned();
        if (cancelled) {
            return; // the notice went out with the cancel; an accepted socket closes with this core
        }
        notify(State::preparing);
        if (acceptedFd >= 0) {
            // Taking the descriptor out leaves -1 behind, so from here this branch or the socket
            // closes it, and the destructor does not.
            const int fd = std::exchange(acceptedFd, -1);
            sockaddr_storage local{};
            socklen_t size = sizeof local;
            asio::error_code error;
            // The local address is needed for its family, since assign() must be told whether the
            // descriptor is IPv4 or IPv6.
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
                error = asio::error_code(errno, asio::system_category());
                ::close(fd);
            } else {
                socket.emplace(*context);
                // On success the socket owns the descriptor; on failure it does not, so it is
                // closed by hand.
                socket->assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, error);
                if (error) {
                    ::close(fd);
                }
            }
            if (error) {
                fail(error);
                return;
            }
            becomeReady();
            return;
        }
        resolver.emplace(*context);
        // The port is passed as digits and numeric_service keeps it from being looked up as a
        // service name.
        resolver->async_resolve(target->host, std::to_string(target->port), tcp::resolver::numeric_service,
                                [self = shared_from_this()](const asio::error_code& error,
                                                            const tcp::resolver::results_type& results) {
                                    self->checkAbandoned();
                                    // Handlers still run after their operation was cancelled, so
                                    // each one checks before it touches the connection.
                                    if (self->cancelled || self->failure) {
                                        return;
                                    }
                                    if (error) {
                                        self->fail(error);
                                        return;
                                    }
                                    for (const auto& entry : results) {
                                        self->addresses.push_back(entry.endpoint());
                                    }
                                    // The error given here is reported only if the resolver
                                    // returned an empty list; otherwise a real attempt replaces
                                    // it.
                                    self->connectTo(0, asio::error::host_not_found);
                                });
    }

    // Tries one address and moves to the next on any error, carrying the latest one along. With
    // two addresses, a refusal at index 0 leads to index 1; if that times out, index 2 is past the
    // end and the connection fails with the timeout, not the refusal.
    void connectTo(std::size_t index, asio::error_code lastError) {
        if (index >= addresses.size()) {
            fail(lastError);
            return;
        }
        const tcp::endpoint address = addresses[index];
        socket.emplace(*context);
        asio::error_code error;
        socket->open(address.protocol(), error);
        // Binding to the device has to happen between open and connect, so that the connection is
        // made through that interface. A refused binding counts as a failed attempt at this
        // address.
        if (!error && parameters.requiredInterface) {
            const std::string& name = *parameters.requiredInterface;
            if (::setsockopt(socket->native_handle(), SOL_SOCKET, SO_BINDTODEVICE, name.c_str(),
                             static_cast<socklen_t>(name.size())) != 0) {
                error = asio::error_code(errno, asio::system_category());
            }
        }
        if (error) {
            socket->close();
            connectTo(index + 1, error);
            return;
        }
        socket->async_connect(address, [self = shared_from_this(), index](const asio::error_code& result) {
            self->checkAbandoned();
            if (self->cancelled || self->failure) {
                return;
            }
            if (result) {
                asio::error_code ignored;
                self->socket->close(ignored);
                self->connectTo(index + 1, result);
                return;
            }
            self->becomeReady();
        });
    }

    void becomeReady() {
        asio::error_code error;
        socket->set_option(tcp::no_delay(parameters.noDelay), error);
        if (error) {
            fail(error);
            return;
        }
        const tcp::endpoint local = socket->local_endpoint(error);
        const tcp::endpoint peer = socket->remote_endpoint(error);
        if (error) {
            fail(error);
            return;
        }
        remote = Endpoint{plain(peer.address()).to_string(), peer.port()};
        // A required interface is already known by name. Otherwise the name is found from the
        // local address the system chose, in plain form so that a mapped IPv4 address is looked up
        // as IPv4.
        if (parameters.requiredInterface) {
            interface = parameters.requiredInterface;
        } else {
            interface = InterfaceFacts().interfaceHolding(plain(local.address()).to_string());
        }
        connected = true;
        // The notice is queued before the pumps start whatever receives and sends were waiting for
        // the connection.
        notify(State::ready);
        pumpReads();
        pumpWrites();
    }

    void fail(const asio::error_code& code) {
        // Closing the socket makes other pending operations end with errors too; only the first
        // cause is kept, and after a cancel errors are not reported.
        if (failure || cancelled) {
            return;
        }
        // Set before the socket closes, so that the aborted handlers see it and return without
        // touching the lists emptied below.
        failure.emplace(code);
        connected = false;
        asio::error_code ignored;
        if (resolver) {
            resolver->cancel();
        }
        if (socket) {
            socket->close(ignored);
        }
        notify(State::failed, failure);
        // Everything still waiting learns of the failure, after the state change.
        for (Receive& waiting : receives) {
            failLater(std::move(waiting.completion));
        }
        for (Send& waiting : sends) {
            failLater(std::move(waiting.completion));
        }
        receives.clear();
        sends.clear();
    }

    template <typename Completion>
    void failLater(Completion completion) {
        // A send may come without a completion, and then there is nobody to tell.
        if (!completion) {
            return;
        }
        // Queued rather than called, because receive() and send() also come here and their caller
        // should not be called back from inside its own call.
        asio::post(*context, [self = shared_from_this(), completion = std::move(completion)] {
            self->checkAbandoned();
            if (self->cancelled) {
                return;
            }
            // A receive completion takes bytes, an end flag and the error; a send completion takes
            // the error alone.
            if constexpr (std::is_same_v<Completion, ReceiveCompletion>) {
                completion({}, false, self->failure);
            } else {
                completion(self->failure);
            }
        });
    }

    void pumpReads() {
        // Safe to call after any change: it does nothing unless a receive is waiting and no read
        // is under way. The receive stays at the front until it is complete.
        if (!connected || cancelled || failure || reading || receives.empty()) {
            return;
        }
        const std::size_t length = receives.front().length;
        if (peerEnded) {
            // Nothing more can come: the receive ends at once, from queued work.
            reading = true;
            asio::post(*context, [self = shared_from_this()] {
                self->reading = false;
                self->checkAbandoned();
                if (self->cancelled || self->receives.empty()) {
                    return;
                }
                Receive done = std::move(self->receives.front());
                self->receives.pop_front();
                done.completion({}, true, std::nullopt);
                self->pumpReads();
            });
            return;
        }
        // Reserving the full length lets the buffer grow below without moving the bytes already
        // received.
        if (inbound.capacity() < length) {
            inbound.reserve(length);
        }
        // Grows only when full, doubling up to the requested length. For 200000 bytes the size
        // goes 65536, 131072, 200000. The cap also keeps a read from taking bytes that belong to
        // the next receive.
        if (filled == inbound.size()) {
            inbound.resize(std::min(length, std::max(firstChunk, filled * 2)));
        }
        reading = true;
        socket->async_read_some(asio::buffer(inbound.data() + filled, inbound.size() - filled),
                                [self = shared_from_this()](const asio::error_code& error,
                                                            std::size_t count) { self->read(error, count); });
    }

    void read(const asio::error_code& error, std::size_t count) {
        // A cancel noticed here must see this read as still under way, or it would start a second one.
        checkAbandoned();
        reading = false;
        if (cancelled) {
            // A receive that was under way when the connection was cancelled turns into draining.
            inbound = {};
            filled = 0;
            // Passing the error on lets an EOF or failure of this read count as the end of
            // draining.
            drainRead(error);
            return;
        }
        if (failure) {
            return;
        }
        filled += count;
        if (error == asio::error::eof) {
            peerEnded = true;
            // Cuts off the zeroed space not yet filled, so the completion gets just the received
            // bytes, fewer than asked for and possibly none.
            inbound.resize(filled);
            finishReceive(true);
            return;
        }
        if (error) {
            fail(error);
            return;
        }
        if (filled == receives.front().length) {
            finishReceive(false);
            return;
        }
        // Tells of partial arrivals only; the piece that completes a receive is reported by its
        // completion. The handler is copied because it may call cancel(), which clears the member.
        if (count > 0 && onProgress) {
            const ProgressHandler told = onProgress;
            told(count);
        }
        pumpReads();
    }

    void finishReceive(bool endOfStream) {
        // The receive and its buffer are taken out before the completion runs, since it may call
        // receive() or cancel(). A read started from there sets the flag that makes the last
        // pumpReads() do nothing.
        Receive done = std::move(receives.front());
        receives.pop_front();
        std::vector<std::uint8_t> bytes = std::move(inbound);
        inbound = {};
        filled = 0;
        done.completion(std::move(bytes), endOfStream, std::nullopt);
        pumpReads();
    }

    void pumpWrites() {
        // Being cancelled does not stop writing: the queue is emptied first, and only then is the
        // write side shut.
        if (!connected || failure || closed || writing) {
            return;
        }
        if (sends.empty()) {
            if (cancelled) {
                shutDownWriting();
            }
            return;
        }
        writing = true;
        // The bytes stay in the front element until written() removes it. Adding sends at the back
        // of a deque does not move that element, so the buffer stays valid.
        asio::async_write(*socket, asio::buffer(sends.front().bytes.data(), sends.front().bytes.size()),
                          [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                              self->written(error);
                          });
    }

    void written(const asio::error_code& error) {
        // A cancel noticed here must see this write as still under way: otherwise it would write the
        // finished send again before it is taken off the list.
        checkAbandoned();
        writing = false;
        if (failure || closed) {
            return;
        }
        if (error) {
            // The owner of a cancelled connection hears only of the cancel, so a write error just
            // ends the closing early.
            if (cancelled) {
                close();
            } else {
                fail(error);
            }
            return;
        }
        // Removed before the completion runs, because that may call send() and start the next
        // write from the front of the list.
        Send done = std::move(sends.front());
        sends.pop_front();
        if (!cancelled && done.completion) {
            done.completion(std::nullopt);
        }
        pumpWrites();
    }

    void cancel() {
        if (cancelled) {
            return;
        }
        cancelled = true;
        // Completions are never called now; dropping them releases what they hold.
        receives.clear();
        onProgress = nullptr;
        for (Send& waiting : sends) {
            waiting.completion = nullptr;
        }
        if (!context) {
            state = State::cancelled; // never started: nothing to tell, nothing open
            return;
        }
        notify(State::cancelled);
        // Before begin() there is no socket yet, and after a failure it is already closed, so the
        // notice is enough.
        if (!began || failure) {
            return;
        }
        // Still resolving or connecting: the attempt is dropped at once, and sends that were
        // waiting for it are not written.
        if (!connected) {
            if (resolver) {
                resolver->cancel();
            }
            asio::error_code ignored;
            if (socket) {
                socket->close(ignored);
            }
            closed = true;
            return;
        }
        // Bounds the wait for a peer that neither reads nor closes. When it expires the socket
        // closes with whatever is left; close() cancels the timer, which then arrives with an
        // error and is ignored.
        graceTimer.emplace(*context, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                         std::chrono::duration<double>(closeGrace)));
        graceTimer->async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error) {
                self->close();
            }
        });
        // With a read under way, read() goes over to draining when it ends; a second read must not
        // start beside it.
        if (!reading) {
            drainRead({});
        }
        pumpWrites();
    }

    void shutDownWriting() {
        // Reached from pumpWrites() once the cancelled connection has no sends left.
        if (shutDown) {
            return;
        }
        shutDown = true;
        asio::error_code error;
        socket->shutdown(tcp::socket::shutdown_send, error);
        // If the peer has ended already, both directions are done; otherwise drainRead() closes
        // when its end comes.
        if (error || drained) {
            close();
        }
    }

    // Reads what the peer still sends and throws it away, until its end.
    void drainRead(const asio::error_code& previous) {
        if (closed) {
            return;
        }
        if (previous) {
            drained = true;
            if (shutDown) {
                close();
            }
            return;
        }
        // Closing a TCP socket with unread data can reset the connection and cost the peer the
        // last bytes sent to it, so arriving data is read even though nobody wants it.
        scratch.resize(drainChunk);
        reading = true;
        socket->async_read_some(asio::buffer(scratch),
                                [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                                    self->reading = false;
                                    self->drainRead(error);
                                });
    }

    void close() {
        if (closed) {
            return;
        }
        closed = true;
        connected = false;
        if (graceTimer) {
            // Ends the wait, so that the timer's handler does not hold the core until the grace
            // time is over.
            graceTimer->cancel();
        }
        asio::error_code ignored;
        socket->close(ignored);
    }
};

TcpConnection::TcpConnection(Endpoint endpoint, TcpParameters parameters)
    : core_(std::make_shared<Core>(std::move(parameters))) {
    core_->target = std::move(endpoint);
}

TcpConnection::TcpConnection(int acceptedSocket, TcpParameters parameters)
    : core_(std::make_shared<Core>(std::move(parameters))) {
    // The core owns the descriptor from here and closes it even if the connection is not started.
    core_->acceptedFd = acceptedSocket;
    // Read now so that remoteEndpoint() has an answer before start().
    core_->remote = peerOf(acceptedSocket);
}

TcpConnection::~TcpConnection() {
    // Stored before anything is queued, so a handler already waiting on the queue sees it too and
    // cancels first.
    core_->abandoned.store(true, std::memory_order_release);
    if (!core_->context) {
        return;
    }
    // On the queue the cancel happens right away. From another thread it is queued, and the
    // captured pointer keeps the core alive until then.
    if (core_->queue->isCurrent()) {
        core_->checkAbandoned();
    } else {
        asio::post(*core_->context, [core = core_] { core->checkAbandoned(); });
    }
}

void TcpConnection::checkQueue() const {
    // Before start() there is no queue yet, so calls from any thread pass.
    if (core_->queue && !core_->queue->isCurrent()) {
        programmingError("a connection used off the queue it was started on");
    }
}

void TcpConnection::start(Queue& queue) {
    if (core_->queue) {
        programmingError("a connection started twice");
    }
    // The sockets need an asio io_context, which is taken from this kind of queue.
    auto* serial = dynamic_cast<SerialQueue*>(&queue);
    if (!serial) {
        programmingError("TCP connections run on a SerialQueue");
    }
    core_->queue = &queue;
    core_->context = &serial->context();
    // The handlers move into the core here; one assigned after start() is not picked up.
    core_->onState = std::move(onStateChange);
    onStateChange = nullptr;
    core_->onProgress = std::move(onReceiveProgress);
    onReceiveProgress = nullptr;
    asio::post(*core_->context, [core = core_] { core->begin(); });
}

void TcpConnection::receive(std::size_t length, ReceiveCompletion completion) {
    checkQueue();
    if (length == 0) {
        programmingError("a receive of no bytes");
    }
    // Dropped without calling the completion, as for receives that were waiting when the cancel
    // came.
    if (core_->cancelled) {
        return;
    }
    if (core_->failure) {
        core_->failLater(std::move(completion));
        return;
    }
    // Accepted in any state before failure or cancel; until the connection is ready it waits in
    // the list for becomeReady().
    core_->receives.push_back({length, std::move(completion)});
    core_->pumpReads();
}

void TcpConnection::send(MessageBytes bytes, SendCompletion completion) {
    checkQueue();
    if (core_->cancelled) {
        return;
    }
    if (core_->failure) {
        core_->failLater(std::move(completion));
        return;
    }
    core_->sends.push_back({std::move(bytes), std::move(completion)});
    // Starts the write at once if the connection is ready and idle; otherwise written() or
    // becomeReady() gets to it in order.
    core_->pumpWrites();
}

void TcpConnection::cancel() {
    checkQueue();
    core_->cancel();
}

Connection::State TcpConnection::state() const {
    checkQueue();
    return core_->state;
}

std::optional<std::string> TcpConnection::interfaceName() const {
    checkQueue();
    // Absent until the connection is ready, and also afterwards if no interface was found to hold
    // the local address.
    return core_->interface;
}

std::optional<Endpoint> TcpConnection::remoteEndpoint() const {
    checkQueue();
    // Known from construction for an accepted socket when the peer could be read, and from
    // readiness for an outgoing one; it is kept after the connection closes.
    return core_->remote;
}

} // namespace kestrova

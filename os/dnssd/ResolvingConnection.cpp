/*
 * Connects to a service instance by first asking Avahi for its address and then handing over to an
 * ordinary TcpConnection. start() runs a Resolver on a thread of its own, which posts one outcome
 * to the queue: resolvedTo() or failed(). Sends and receives requested meanwhile are held, then
 * replayed on the inner connection or completed with the error. From the handover on, calls are
 * forwarded to inner_, and its state changes are mirrored in state_.
 */
#include "os/dnssd/ResolvingConnection.h"

#include "core/platform/ProgrammingError.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <net/if.h>
#include <utility>

namespace kestrova {

// The lookup on Avahi's thread. What it finds goes to the connection as work on its queue, held weakly.
struct ResolvingConnection::Resolver {
    Resolver(Queue& q, std::weak_ptr<ResolvingConnection> o, ServiceInstance s, AvahiIfIndex i)
        : queue(q), owner(std::move(o)), service(std::move(s)), interface(i) {}

    // Runs on the side of the connection, not on Avahi's thread, which cannot stop itself. The
    // thread stops first, then the resolver goes before the client, which would free it too, and
    // the poll last.
    ~Resolver() {
        if (poll == nullptr) {
            return;
        }
        avahi_threaded_poll_stop(poll);
        if (resolver != nullptr) {
            avahi_service_resolver_free(resolver);
        }
        if (client != nullptr) {
            avahi_client_free(client);
        }
        avahi_threaded_poll_free(poll);
    }

    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    void start() {
        poll = avahi_threaded_poll_new();
        if (poll == nullptr) {
            programmingError("ResolvingConnection: no memory for the poll");
        }
        int error = 0;
        // The thread is not running yet, so no lock is needed here, and a callback made inside
        // this call runs on the caller's thread.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0),
                                  &Resolver::clientChanged, this, &error);
        if (client == nullptr) {
            fail(error);
        }
        if (avahi_threaded_poll_start(poll) < 0) {
            programmingError("ResolvingConnection: could not start its thread");
        }
    }

    // Also runs from inside avahi_client_new, before `client` is set: use `c`.
    static void clientChanged(AvahiClient* c, AvahiClientState state, void* context) {
        auto* self = static_cast<Resolver*>(context);
        // The running state can come again, for instance after the daemon has renamed its host;
        // one lookup is enough, and none starts after a failure.
        if (state == AVAHI_CLIENT_S_RUNNING && self->resolver == nullptr && !self->done) {
            self->resolver = avahi_service_resolver_new(
                c, self->interface, AVAHI_PROTO_UNSPEC, self->service.name.c_str(),
                self->service.type.c_str(), self->service.domain.c_str(), AVAHI_PROTO_UNSPEC,
                AvahiLookupFlags(0), &Resolver::resolved, self);
            if (self->resolver == nullptr) {
                self->fail(avahi_client_errno(c));
            }
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->fail(avahi_client_errno(c));
        }
    }

    static void resolved(AvahiServiceResolver* /*r*/, AvahiIfIndex interface, AvahiProtocol /*protocol*/,
                         AvahiResolverEvent event, const char* /*name*/, const char* /*type*/,
                         const char* /*domain*/, const char* /*host*/, const AvahiAddress* address,
                         std::uint16_t port, AvahiStringList* /*txt*/, AvahiLookupResultFlags /*flags*/,
                         void* context) {
        auto* self = static_cast<Resolver*>(context);
        // Avahi may report the same service again for another interface or address family. The
        // first outcome counts, and later ones are ignored until the connection releases the
        // resolver.
        if (self->done) {
            return;
        }
        if (event != AVAHI_RESOLVER_FOUND) {
            self->fail(avahi_client_errno(self->client));
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        std::string host = text;
        // A link-local IPv6 address means nothing without the interface it was found on.
        if (address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xFE &&
            (address->data.ipv6.address[1] & 0xC0) == 0x80) {
            // The mask compares the top ten bits, fe80::/10: a second byte of 0xBF gives 0x80 and
            // matches, 0xC0 stays 0xC0 and does not. fe80::1 found on eth0 becomes "fe80::1%eth0";
            // if the index has no name any more, the address stays bare.
            char name[IF_NAMESIZE] = {};
            if (::if_indextoname(static_cast<unsigned>(interface), name) != nullptr) {
                host += std::string("%") + name;
            }
        }
        self->done = true;
        // Hopping to the queue matters beyond thread order: resolvedTo() destroys this Resolver,
        // which must not happen on its own thread.
        self->queue.async([owner = self->owner, endpoint = Endpoint{host, port}] {
            if (auto connection = owner.lock()) {
                connection->resolvedTo(endpoint);
            }
        });
    }

    void fail(int error) {
        if (done) {
            return;
        }
        // Set before posting, so that a callback that follows cannot report a second outcome.
        done = true;
        queue.async([owner = owner, text = std::string(avahi_strerror(error))] {
            if (auto connection = owner.lock()) {
                connection->failed(text);
            }
        });
    }

    Queue& queue;
    const std::weak_ptr<ResolvingConnection> owner;
    const ServiceInstance service;
    const AvahiIfIndex interface;
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceResolver* resolver = nullptr;
    bool done = false;
};

ResolvingConnection::ResolvingConnection(ServiceInstance service, TcpParameters parameters)
    : service_(std::move(service)), parameters_(std::move(parameters)) {}

ResolvingConnection::~ResolvingConnection() = default;

void ResolvingConnection::start(Queue& queue) {
    if (queue_ != nullptr) {
        programmingError("ResolvingConnection started twice");
    }
    queue_ = &queue;
    // Posted before the lookup starts, so the owner hears of preparing ahead of any outcome.
    notify(State::preparing, std::nullopt);
    AvahiIfIndex interface = AVAHI_IF_UNSPEC;
    if (parameters_.requiredInterface) {
        // Index 0 means no interface has that name. The attempt ends here, before any Avahi thread
        // is made.
        const unsigned index = ::if_nametoindex(parameters_.requiredInterface->c_str());
        if (index == 0) {
            failed("No such device");
            return;
        }
        interface = static_cast<AvahiIfIndex>(index);
    }
    // weak_from_this() needs the connection to be owned by a shared_ptr already, as
    // NetworkConnections::make() provides; otherwise the outcome would find no owner.
    resolver_ = std::make_shared<Resolver>(queue, weak_from_this(), service_, interface);
    resolver_->start();
}

void ResolvingConnection::resolvedTo(Endpoint endpoint) {
    // Waits for Avahi's thread to end. The queued work that called this holds its own copies, so
    // nothing it uses goes with the resolver.
    resolver_.reset();
    // The outcome may have been on the queue already when cancel() ran; connecting now would
    // revive a cancelled connection.
    if (state_ == State::cancelled || state_ == State::failed) {
        return;
    }
    resolved_ = endpoint;
    inner_ = std::make_shared<TcpConnection>(std::move(endpoint), parameters_);
    // Held weakly, since this connection owns inner_ and a strong reference back would keep both
    // alive for good. state_ is updated before the handler runs, so state() agrees with what the
    // handler is told.
    inner_->onStateChange = [weak = weak_from_this()](State state, const std::optional<NetworkError>& error) {
        if (auto self = weak.lock()) {
            self->state_ = state;
            if (self->onStateChange) {
                self->onStateChange(state, error);
            }
        }
    };
    // Moved, not shared: the handler has to be set before the address is found to reach the inner
    // connection.
    inner_->onReceiveProgress = std::move(onReceiveProgress);
    inner_->start(*queue_);
    // Held requests are replayed in the order they were made, receives first and then sends.
    for (Receive& waiting : receives_) {
        inner_->receive(waiting.length, std::move(waiting.completion));
    }
    receives_.clear();
    for (Send& waiting : sends_) {
        inner_->send(std::move(waiting.bytes), std::move(waiting.completion));
    }
    sends_.clear();
}

void ResolvingConnection::failed(const std::string& text) {
    resolver_.reset();
    if (state_ == State::cancelled || state_ == State::failed) {
        return;
    }
    const NetworkError error(std::make_error_code(std::errc::host_unreachable), text);
    notify(State::failed, error);
    // Taken out of the member, so that the completions run once, from the queue and not from
    // inside this call.
    std::deque<Receive> receives = std::exchange(receives_, {});
    // Only the completions are kept: the bytes will never go out, and queued work must be copyable.
    std::vector<SendCompletion> sends;
    for (Send& waiting : sends_) {
        sends.push_back(std::move(waiting.completion));
    }
    sends_.clear();
    queue_->async([receives = std::move(receives), sends = std::move(sends), error]() mutable {
        // Posted after the failed state, so on a serial queue the state change comes first. A send
        // may come without a completion; one for a receive is called unchecked and must be set.
        for (Receive& waiting : receives) {
            waiting.completion({}, false, error);
        }
        for (SendCompletion& completion : sends) {
            if (completion) {
                completion(error);
            }
        }
    });
}

void ResolvingConnection::notify(State state, const std::optional<NetworkError>& error) {
    // state() shows the new state at once, while the handler hears of it later from the queue. If
    // cancel() follows start() before the queue gets to it, the waiting preparing report finds
    // state_ cancelled and is dropped.
    state_ = state;
    queue_->async([weak = weak_from_this(), state, error] {
        auto self = weak.lock();
        // A cancelled connection reports nothing but its cancellation.
        if (!self || (self->state_ == State::cancelled && state != State::cancelled)) {
            return;
        }
        if (self->onStateChange) {
            self->onStateChange(state, error);
        }
    });
}

void ResolvingConnection::receive(std::size_t length, ReceiveCompletion completion) {
    if (inner_) {
        // While the lookup is under way the request is held for resolvedTo() or failed(). After a
        // cancellation it is dropped and its completion is not called.
        inner_->receive(length, std::move(completion));
    } else if (state_ != State::cancelled) {
        receives_.push_back({length, std::move(completion)});
    }
}

void ResolvingConnection::send(MessageBytes bytes, SendCompletion completion) {
    if (inner_) {
        inner_->send(std::move(bytes), std::move(completion));
    } else if (state_ != State::cancelled) {
        sends_.push_back({std::move(bytes), std::move(completion)});
    }
}

void ResolvingConnection::cancel() {
    if (inner_) {
        // state_ is not touched here; it follows when the inner connection reports its own change.
        inner_->cancel();
        return;
    }
    // A second cancel() reports nothing more, and before start() there is no queue to report on,
    // so only the state is set.
    if (state_ == State::cancelled || queue_ == nullptr) {
        state_ = State::cancelled;
        return;
    }
    // Stops the lookup at once. Held requests are dropped without calling their completions; the
    // owner learns of the end from the cancelled state alone.
    resolver_.reset();
    receives_.clear();
    sends_.clear();
    notify(State::cancelled, std::nullopt);
}

Connection::State ResolvingConnection::state() const {
    return state_;
}

std::optional<std::string> ResolvingConnection::interfaceName() const {
    // Empty until the address is found, since no socket exists before that.
    return inner_ ? inner_->interfaceName() : std::nullopt;
}

std::optional<Endpoint> ResolvingConnection::remoteEndpoint() const {
    return inner_ ? inner_->remoteEndpoint() : std::nullopt;
}

} // namespace kestrova

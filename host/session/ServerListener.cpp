/*
 * Each call to listen() makes a listener, points its callbacks at this object, starts it and only
 * then puts it in place of the one before. A failure, whether thrown while making the listener or
 * reported by it later, takes one path: the text goes out through onError, and a delayed call
 * leads back into listen(), with no limit on the attempts.
 */
#include "host/session/ServerListener.h"

#include "core/channel/MessageChannel.h"
#include "core/messages/Vessa.h"
#include "host/session/HostName.h"

#include <optional>

namespace kestrova {

std::shared_ptr<ServerListener> ServerListener::make(Queue& queue, Listener::Maker makeListener,
                                                     std::shared_ptr<ComputerName> computerName,
                                                     std::uint16_t port, bool advertise) {
    return std::shared_ptr<ServerListener>(
        new ServerListener(queue, std::move(makeListener), std::move(computerName), port, advertise));
}

ServerListener::ServerListener(Queue& queue, Listener::Maker makeListener,
                               std::shared_ptr<ComputerName> computerName, std::uint16_t port, bool advertise)
    : queue_(queue), makeListener_(std::move(makeListener)), computerName_(std::move(computerName)),
      port_(port), advertise_(advertise) {}

ServerListener::~ServerListener() {
    // cancel() belongs to the listener's queue; elsewhere the listener's own end stops it there.
    if (listener_ && queue_.isCurrent()) {
        listener_->cancel();
    }
}

void ServerListener::listen() {
    std::optional<Listener::Service> service;
    // The name is asked for on each attempt, not kept from the first.
    if (advertise_) {
        service = Listener::Service{hostName(*computerName_), std::string(Vessa::serviceType)};
    }
    std::unique_ptr<Listener> made;
    try {
        made = makeListener_(port_, MessageChannel::tcpParameters(), service);
    } catch (const std::exception& error) {
        // listener_ has not been touched yet, so a listener already in use stays in place until a
        // later attempt succeeds.
        report("Could not listen on port " + std::to_string(port_) + ": " + error.what());
        listenLater();
        return;
    }
    Listener* raw = made.get();
    // Held weakly because this object owns the listener: a strong reference would form a cycle,
    // and neither would ever be released.
    made->onNewConnection = [weak = weak_from_this()](std::shared_ptr<Connection> connection) {
        auto self = weak.lock();
        if (self && self->onNewConnection) {
            self->onNewConnection(std::move(connection));
        }
    };
    made->onFailed = [weak = weak_from_this(), raw](const NetworkError& error) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->report(std::string("Network listener failed: ") + error.what());
        // Cancelled here, released when the next listen() replaces it: not inside its own callback.
        raw->cancel();
        self->listenLater();
    };
    // Started only once both callbacks are set, so no early connection or failure goes unheard.
    made->start(queue_);
    if (listener_) {
        listener_->cancel();
    }
    listener_ = std::move(made);
}

void ServerListener::listenLater() {
    // If the owner lets go during the delay, the retry finds nothing to lock and lapses.
    queue_.asyncAfter(retryDelay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->listen();
        }
    });
}

void ServerListener::report(const std::string& text) {
    if (onError) {
        onError(text);
    }
}

} // namespace kestrova

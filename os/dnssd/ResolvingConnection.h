#pragma once

#include "os/net/Connection.h"
#include "os/net/NetworkTarget.h"
#include "os/net/TcpConnection.h"
#include "os/net/TcpParameters.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

// A TCP connection to a DNS-SD service instance, resolved through the Avahi daemon when it starts: on the
// interface the parameters name (and then bound to it), else on any. Until the address is known it is
// preparing and keeps the receives and sends asked of it; then a TcpConnection carries on with them.
// A failed resolve fails the connection, as a failed connect would. Resolving has no time limit beyond
// the daemon's own: callers that want one arm a timer. Started on a SerialQueue.
class ResolvingConnection final : public Connection,
                                  public std::enable_shared_from_this<ResolvingConnection> {
public:
    ResolvingConnection(ServiceInstance service, TcpParameters parameters);
    ~ResolvingConnection() override;

    ResolvingConnection(const ResolvingConnection&) = delete;
    ResolvingConnection& operator=(const ResolvingConnection&) = delete;

    void start(Queue& queue) override;
    void receive(std::size_t length, ReceiveCompletion completion) override;
    void send(MessageBytes bytes, SendCompletion completion) override;
    void cancel() override;

    State state() const override;
    std::optional<std::string> interfaceName() const override;
    std::optional<Endpoint> remoteEndpoint() const override;

    // Where the service was resolved to, once it was.
    const std::optional<Endpoint>& resolvedEndpoint() const { return resolved_; }

private:
    struct Resolver;
    struct Receive {
        std::size_t length;
        ReceiveCompletion completion;
    };
    struct Send {
        MessageBytes bytes;
        SendCompletion completion;
    };

    void resolvedTo(Endpoint endpoint);
    void failed(const std::string& text);
    void notify(State state, const std::optional<NetworkError>& error);

    const ServiceInstance service_;
    const TcpParameters parameters_;
    Queue* queue_ = nullptr;
    State state_ = State::setup;
    std::shared_ptr<Resolver> resolver_;
    std::shared_ptr<TcpConnection> inner_;
    std::optional<Endpoint> resolved_;
    std::deque<Receive> receives_;
    std::deque<Send> sends_;
};

} // namespace kestrova

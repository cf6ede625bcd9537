#pragma once

#include "os/net/Connection.h"

#include <memory>
#include <utility>

namespace kestrova::test {

// A connection that says it comes from a chosen address, as one from another machine would: the limits
// the host keeps per source address see it as that address.
class AddressedConnection final : public Connection {
public:
    AddressedConnection(std::shared_ptr<Connection> inner, Endpoint remote)
        : inner_(std::move(inner)), remote_(std::move(remote)) {}

    void start(Queue& queue) override {
        inner_->onStateChange = std::move(onStateChange);
        inner_->onReceiveProgress = std::move(onReceiveProgress);
        inner_->start(queue);
    }
    void receive(std::size_t length, ReceiveCompletion completion) override {
        inner_->receive(length, std::move(completion));
    }
    void send(MessageBytes bytes, SendCompletion completion) override {
        inner_->send(std::move(bytes), std::move(completion));
    }
    void cancel() override { inner_->cancel(); }
    State state() const override { return inner_->state(); }
    std::optional<std::string> interfaceName() const override { return inner_->interfaceName(); }
    std::optional<Endpoint> remoteEndpoint() const override { return remote_; }

private:
    std::shared_ptr<Connection> inner_;
    Endpoint remote_;
};

} // namespace kestrova::test

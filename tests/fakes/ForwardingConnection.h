#pragma once

#include "os/net/Connection.h"

#include <memory>
#include <utility>

namespace kestrova::test {

// A connection that passes everything to another: the base of the test connections that change one part of
// a real one (its sends, its reads, its address). The owner's callbacks reach the inner connection when it
// starts, so one added to Connection is passed on by every such fake at once.
class ForwardingConnection : public Connection {
public:
    explicit ForwardingConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}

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
    std::optional<Endpoint> remoteEndpoint() const override { return inner_->remoteEndpoint(); }

protected:
    const std::shared_ptr<Connection> inner_;
};

} // namespace kestrova::test

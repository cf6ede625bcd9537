#pragma once

#include "os/net/Connection.h"

#include <memory>
#include <vector>

namespace kestrova::test {

// A connection whose sends go out but whose send completions are held back, as when the network never
// confirms a write.
class HeldConnection final : public Connection {
public:
    explicit HeldConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}

    void start(Queue& queue) override {
        inner_->onStateChange = std::move(onStateChange);
        inner_->onReceiveProgress = std::move(onReceiveProgress);
        inner_->start(queue);
    }
    void receive(std::size_t length, ReceiveCompletion completion) override {
        inner_->receive(length, std::move(completion));
    }
    void send(MessageBytes bytes, SendCompletion completion) override {
        if (holding) {
            held.push_back(std::move(completion));
            inner_->send(std::move(bytes), {});
        } else {
            inner_->send(std::move(bytes), std::move(completion));
        }
    }
    void cancel() override { inner_->cancel(); }
    State state() const override { return inner_->state(); }
    std::optional<std::string> interfaceName() const override { return inner_->interfaceName(); }
    std::optional<Endpoint> remoteEndpoint() const override { return inner_->remoteEndpoint(); }

    bool holding = false;
    std::vector<SendCompletion> held;

private:
    std::shared_ptr<Connection> inner_;
};

} // namespace kestrova::test

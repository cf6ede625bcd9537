#pragma once

#include "os/net/Connection.h"

#include <deque>
#include <memory>
#include <utility>

namespace kestrova::test {

// A connection whose reading the test can stop: while `reading` is off, receives wait here instead of
// reaching the real connection, so nothing is read from the network and the peer's sends pile up in its
// socket buffers, as with a program that stops reading. Used on the connection's own queue.
class GatedConnection final : public Connection {
public:
    explicit GatedConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}

    void start(Queue& queue) override {
        inner_->onStateChange = std::move(onStateChange);
        inner_->onReceiveProgress = std::move(onReceiveProgress);
        inner_->start(queue);
    }
    void receive(std::size_t length, ReceiveCompletion completion) override {
        if (reading_) {
            inner_->receive(length, std::move(completion));
        } else {
            waiting_.emplace_back(length, std::move(completion));
        }
    }
    void send(MessageBytes bytes, SendCompletion completion) override {
        inner_->send(std::move(bytes), std::move(completion));
    }
    void cancel() override {
        waiting_.clear();
        inner_->cancel();
    }
    State state() const override { return inner_->state(); }
    std::optional<std::string> interfaceName() const override { return inner_->interfaceName(); }
    std::optional<Endpoint> remoteEndpoint() const override { return inner_->remoteEndpoint(); }

    void stopReading() { reading_ = false; }

private:
    std::shared_ptr<Connection> inner_;
    bool reading_ = true;
    std::deque<std::pair<std::size_t, ReceiveCompletion>> waiting_;
};

} // namespace kestrova::test

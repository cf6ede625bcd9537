/*
 * Accepts every call but carries no bytes and completes no receive or send; only start() and
 * cancel() change its state.
 */
#pragma once

#include "os/net/Connection.h"

namespace kestrova::test {

// A connection that never gets anywhere: it stays preparing until it is cancelled.
class StalledConnection final : public Connection {
public:
    void start(Queue& startedOn) override {
        queue_ = &startedOn;
        state_ = State::preparing;
    }
    void receive(std::size_t, ReceiveCompletion) override {}
    void send(MessageBytes, SendCompletion) override {}
    void cancel() override {
        if (state_ == State::cancelled) {
            return;
        }
        state_ = State::cancelled;
        if (queue_ && onStateChange) {
            // The work holds a copy of the handler and not this connection, which may be gone when
            // it runs. Without a start there is no queue, so nothing is reported.
            queue_->async([handler = onStateChange] { handler(State::cancelled, std::nullopt); });
        }
    }
    State state() const override { return state_; }
    std::optional<std::string> interfaceName() const override { return std::nullopt; }
    std::optional<Endpoint> remoteEndpoint() const override { return std::nullopt; }

private:
    Queue* queue_ = nullptr;
    State state_ = State::setup;
};

} // namespace kestrova::test

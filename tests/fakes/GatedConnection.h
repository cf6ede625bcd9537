#pragma once

#include "tests/fakes/ForwardingConnection.h"

#include <deque>
#include <memory>
#include <utility>

namespace kestrova::test {

// A connection whose reading the test can stop: while `reading` is off, receives wait here instead of
// reaching the real connection, so nothing is read from the network and the peer's sends pile up in its
// socket buffers, as with a program that stops reading. Used on the connection's own queue.
class GatedConnection final : public ForwardingConnection {
public:
    explicit GatedConnection(std::shared_ptr<Connection> inner) : ForwardingConnection(std::move(inner)) {}

    void receive(std::size_t length, ReceiveCompletion completion) override {
        if (reading_) {
            inner_->receive(length, std::move(completion));
        } else {
            waiting_.emplace_back(length, std::move(completion));
        }
    }
    void cancel() override {
        waiting_.clear();
        inner_->cancel();
    }

    void stopReading() { reading_ = false; }

private:
    bool reading_ = true;
    std::deque<std::pair<std::size_t, ReceiveCompletion>> waiting_;
};

} // namespace kestrova::test

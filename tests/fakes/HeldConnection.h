#pragma once

#include "tests/fakes/ForwardingConnection.h"

#include <memory>
#include <vector>

namespace kestrova::test {

// A connection whose sends go out but whose send completions are held back, as when the network never
// confirms a write.
class HeldConnection final : public ForwardingConnection {
public:
    explicit HeldConnection(std::shared_ptr<Connection> inner) : ForwardingConnection(std::move(inner)) {}

    void send(MessageBytes bytes, SendCompletion completion) override {
        if (holding) {
            held.push_back(std::move(completion));
            inner_->send(std::move(bytes), {});
        } else {
            inner_->send(std::move(bytes), std::move(completion));
        }
    }

    bool holding = false;
    std::vector<SendCompletion> held;
};

} // namespace kestrova::test

#pragma once

#include "tests/fakes/ForwardingConnection.h"

#include <memory>
#include <vector>

namespace kestrova::test {

// A connection that passes everything to another and writes down the bytes of each send, one entry per
// send() call.
class RecordingConnection final : public ForwardingConnection {
public:
    explicit RecordingConnection(std::shared_ptr<Connection> inner)
        : ForwardingConnection(std::move(inner)) {}

    void send(MessageBytes bytes, SendCompletion completion) override {
        sends.emplace_back(bytes.begin(), bytes.end());
        inner_->send(std::move(bytes), std::move(completion));
    }

    std::vector<std::vector<std::uint8_t>> sends;
};

} // namespace kestrova::test

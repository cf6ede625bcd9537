#pragma once

#include "os/net/Connection.h"

#include <memory>
#include <vector>

namespace kestrova::test {

// A connection that passes everything to another and writes down the bytes of each send, one entry per
// send() call.
class RecordingConnection final : public Connection {
public:
    explicit RecordingConnection(std::shared_ptr<Connection> inner) : inner_(std::move(inner)) {}

    void start(Queue& queue) override {
        inner_->onStateChange = std::move(onStateChange);
        inner_->onReceiveProgress = std::move(onReceiveProgress);
        inner_->start(queue);
    }
    void receive(std::size_t length, ReceiveCompletion completion) override {
        inner_->receive(length, std::move(completion));
    }
    void send(MessageBytes bytes, SendCompletion completion) override {
        sends.emplace_back(bytes.begin(), bytes.end());
        inner_->send(std::move(bytes), std::move(completion));
    }
    void cancel() override { inner_->cancel(); }
    State state() const override { return inner_->state(); }
    std::optional<std::string> interfaceName() const override { return inner_->interfaceName(); }
    std::optional<Endpoint> remoteEndpoint() const override { return inner_->remoteEndpoint(); }

    std::vector<std::vector<std::uint8_t>> sends;

private:
    std::shared_ptr<Connection> inner_;
};

} // namespace kestrova::test

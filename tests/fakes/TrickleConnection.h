#pragma once

#include "tests/fakes/ForwardingConnection.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

namespace kestrova::test {

// A connection over a slow link: what is sent reaches the peer in parts of `partBytes`, one every
// `interval` seconds of the queue it was started on, in order; a send completes with its last part.
// While `flowing` is off, the link carries nothing more (the sender has gone quiet in the middle). Until
// `slow` is on, sends go out at once. Sends are made after start().
class TrickleConnection final : public ForwardingConnection,
                                public std::enable_shared_from_this<TrickleConnection> {
public:
    TrickleConnection(std::shared_ptr<Connection> inner, std::size_t partBytes, double interval)
        : ForwardingConnection(std::move(inner)), partBytes_(partBytes), interval_(interval) {}

    void start(Queue& queue) override {
        queue_ = &queue;
        ForwardingConnection::start(queue);
    }
    void send(MessageBytes bytes, SendCompletion completion) override {
        if (!slow && parts_.empty()) {
            inner_->send(std::move(bytes), std::move(completion));
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += partBytes_) {
            const std::size_t end = std::min(bytes.size(), at + partBytes_);
            parts_.push_back({std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + end), {}});
        }
        if (parts_.empty()) {
            parts_.push_back({{}, {}});
        }
        parts_.back().completion = std::move(completion);
        if (!ticking_) {
            ticking_ = true;
            next_ = queue_->repeating(interval_, interval_, [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->tick();
                }
            });
        }
    }
    void cancel() override {
        next_.cancel();
        parts_.clear();
        inner_->cancel();
    }

    bool slow = true;
    bool flowing = true;

private:
    struct Part {
        std::vector<std::uint8_t> bytes;
        SendCompletion completion;
    };

    void tick() {
        if (!flowing || parts_.empty()) {
            return;
        }
        Part part = std::move(parts_.front());
        parts_.pop_front();
        if (part.bytes.empty()) {
            if (part.completion) {
                part.completion(std::nullopt);
            }
            return;
        }
        inner_->send(std::move(part.bytes), std::move(part.completion));
    }

    const std::size_t partBytes_;
    const double interval_;
    Queue* queue_ = nullptr;
    std::deque<Part> parts_;
    bool ticking_ = false;
    Cancellable next_;
};

} // namespace kestrova::test

#pragma once

#include "os/dnssd/ServiceBrowser.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrova::test {

// A browser the test feeds results into, or makes fail. Reports go through the queue it was started on,
// as a real browser's do, and stop once it is cancelled.
class FakeServiceBrowser final : public ServiceBrowser,
                                 public std::enable_shared_from_this<FakeServiceBrowser> {
public:
    FakeServiceBrowser(std::string browsedType, TcpParameters browsedParameters)
        : type(std::move(browsedType)), parameters(std::move(browsedParameters)) {}

    void start(Queue& startedOn) override { queue = &startedOn; }
    void cancel() override { cancelled = true; }

    void publish(std::vector<BrowseResult> results) {
        queue->async([weak = weak_from_this(), results = std::move(results)] {
            auto self = weak.lock();
            if (self && !self->cancelled && self->onResults) {
                const ResultsHandler handler = self->onResults;
                handler(results);
            }
        });
    }

    void fail(std::string error) {
        queue->async([weak = weak_from_this(), error = std::move(error)] {
            auto self = weak.lock();
            if (self && !self->cancelled && self->onFailure) {
                const FailureHandler handler = self->onFailure;
                handler(error);
            }
        });
    }

    bool isStarted() const { return queue != nullptr; }

    std::string type;
    TcpParameters parameters;
    Queue* queue = nullptr;
    bool cancelled = false;
};

// Makes fake browsers and keeps each one it made, oldest first.
class FakeBrowsers {
public:
    ServiceBrowser::Maker maker() {
        return [this](const std::string& type, const TcpParameters& parameters) {
            auto made = std::make_shared<FakeServiceBrowser>(type, parameters);
            made_.push_back(made);
            return made;
        };
    }

    std::size_t count() const { return made_.size(); }
    std::shared_ptr<FakeServiceBrowser> last() const { return made_.empty() ? nullptr : made_.back(); }
    std::shared_ptr<FakeServiceBrowser> at(std::size_t index) const { return made_.at(index); }

private:
    std::vector<std::shared_ptr<FakeServiceBrowser>> made_;
};

} // namespace kestrova::test

/*
 * Advertises services from this process, finds and resolves them through Avahi, and checks what
 * the callbacks report. The fixture owns the serial queue on which the listener, the browser and
 * the connections are started and released. Callbacks on that queue write into a mutex-guarded
 * recorder, while the test thread waits on the recorder with a time limit. Handlers are set before
 * start, and objects whose callbacks write to a test's locals are released on the queue at the end
 * of the test.
 */
#include "os/dnssd/AvahiBrowser.h"

#include "os/dispatch/SerialQueue.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/dnssd/ResolvingConnection.h"
#include "os/net/InterfaceFacts.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>

// Browsing and resolving for real, inside the private network namespace that AvahiAdvertiserTest's outer
// test sets up.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr const char* serviceType = "_imacvessa._tcp";

// Waits, bounded, for what other threads write down.
template <typename Value>
class Recorded {
public:
    // Called from callbacks while the test thread may be waiting. Waiters test the whole history
    // again after each added value.
    void add(Value value) {
        std::lock_guard guard(lock_);
        values_.push_back(std::move(value));
        changed_.notify_all();
    }

    // The condition sees the full history, so a value recorded before the call counts too. It runs
    // with the lock held and must not call add() or all() on the same recorder, which would
    // deadlock. The result is false if the condition still does not hold after 30 seconds.
    bool waitFor(const std::function<bool(const std::vector<Value>&)>& done) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 30s, [&] { return done(values_); });
    }

    // Returns a copy, so the caller can examine it without the lock while callbacks go on adding.
    std::vector<Value> all() const {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Value> values_;
};

class AvahiBrowserInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but TearDown still runs, then with no
        // listener and nothing accepted.
        if (std::getenv("KESTROVA_AVAHI_NAMESPACE") == nullptr) {
            GTEST_SKIP() << "runs inside avahi-namespace.sh only";
        }
    }

    // A listener on every address that advertises `name`, on the queue.
    std::uint16_t advertise(const std::string& name) {
        std::uint16_t port = 0;
        // Port 0 leaves the choice to the system, so the real number is read back after start. The
        // sync has finished before the port is returned, which makes reading the local variable
        // sound.
        queue.sync([&] {
            listener = std::make_unique<AdvertisedListener>(0, tcpParameters(),
                                                            Listener::Service{name, serviceType});
            listener->onNewConnection = [this](std::shared_ptr<Connection> connection) {
                // Keeps a reference to the accepted connection after the handler returns. The list
                // belongs to the queue, so tests look at it there too.
                accepted.push_back(std::move(connection));
            };
            listener->start(queue);
            port = listener->port();
        });
        return port;
    }

    void TearDown() override {
        // Done on the queue because the accept handler there writes to this fixture. Afterwards no
        // listener is left to add to the cleared list.
        queue.sync([&] {
            listener.reset();
            accepted.clear();
        });
    }

    // Declared first and so destroyed last, after the listener and connections that were started
    // on it.
    SerialQueue queue{"test.browse"};
    std::unique_ptr<AdvertisedListener> listener;
    std::vector<std::shared_ptr<Connection>> accepted;
    InterfaceFacts facts;
};

TEST_F(AvahiBrowserInNamespace, AnAdvertisedServiceIsOneResultOnLoopback) {
    advertise("Studio Mac");
    Recorded<std::vector<BrowseResult>> results;
    auto browser = std::make_shared<AvahiBrowser>(serviceType, tcpParameters(), facts);
    // One block sets both handlers and starts the browser, so nothing else on this serial queue
    // runs before the handlers are in place.
    queue.sync([&] {
        browser->onResults = [&](const std::vector<BrowseResult>& list) { results.add(list); };
        browser->onFailure = [](const std::string& error) { ADD_FAILURE() << error; };
        browser->start(queue);
    });
    // An empty list may be reported before the service is found, so the wait looks for a latest
    // list with something in it. The first check keeps back() off an empty history.
    ASSERT_TRUE(results.waitFor([](const auto& all) { return !all.empty() && !all.back().empty(); }));
    const std::vector<BrowseResult> last = results.all().back();
    ASSERT_EQ(last.size(), 1U);
    EXPECT_EQ(last[0].endpoint, NetworkTarget(ServiceInstance{"Studio Mac", serviceType, "local"}));
    ASSERT_EQ(last[0].interfaces.size(), 1U) << "one interface, however many address families";
    EXPECT_EQ(last[0].interfaces[0].name, "lo");
    EXPECT_EQ(last[0].interfaces[0].type, InterfaceType::loopback);

    // Withdrawn, it leaves the results.
    queue.sync([&] { listener.reset(); });
    // The earlier wait has already seen a filled list, so an empty latest one now means the
    // withdrawal, as in the history {}, {Studio Mac}, {}.
    EXPECT_TRUE(results.waitFor([](const auto& all) { return !all.empty() && all.back().empty(); }));
    // onResults writes to the local recorder, so the browser is let go on the queue before that
    // recorder is destroyed.
    queue.sync([&] { browser.reset(); });
}

TEST_F(AvahiBrowserInNamespace, AResolvingConnectionReachesTheServiceOverTheNamedInterface) {
    const std::uint16_t port = advertise("Resolve Me");
    Recorded<Connection::State> states;
    auto connection = std::make_shared<ResolvingConnection>(
        ServiceInstance{"Resolve Me", serviceType, "local"}, tcpParameters("lo"));
    queue.sync([&] {
        connection->onStateChange = [&](Connection::State state, const std::optional<NetworkError>&) {
            states.add(state);
        };
        connection->start(queue);
    });
    ASSERT_TRUE(states.waitFor([](const auto& all) {
        // Searches the whole history, because the states before ready are recorded as well.
        return std::find(all.begin(), all.end(), Connection::State::ready) != all.end();
    }));
    queue.sync([&] {
        // A failed ASSERT leaves only this lambda, so the reset after the block still runs.
        ASSERT_TRUE(connection->resolvedEndpoint());
        // The connection was given only a name, so a matching port shows that resolving found this
        // test's listener.
        EXPECT_EQ(connection->resolvedEndpoint()->port, port);
        ASSERT_TRUE(connection->remoteEndpoint());
        EXPECT_TRUE(connection->remoteEndpoint()->host == "127.0.0.1" ||
                    connection->remoteEndpoint()->host == "::1")
            << connection->remoteEndpoint()->host;
        EXPECT_EQ(connection->interfaceName(), std::optional<std::string>("lo"));
        EXPECT_EQ(accepted.size(), 1U);
        connection->cancel();
    });
    queue.sync([&] { connection.reset(); });
}

TEST_F(AvahiBrowserInNamespace, AServiceThatCannotBeResolvedFailsTheConnection) {
    Recorded<std::string> errors;
    auto connection = std::make_shared<ResolvingConnection>(
        ServiceInstance{"Nobody Here", serviceType, "local"}, tcpParameters("lo"));
    queue.sync([&] {
        connection->onStateChange = [&](Connection::State state, const std::optional<NetworkError>& error) {
            // Only the failure is recorded here, so the wait below can count on one line from the
            // state and one from the receive.
            if (state == Connection::State::failed) {
                errors.add(error ? error->what() : "");
            }
        };
        connection->start(queue);
        // Asked for before the failure is known, so the receive has to be completed with the error
        // rather than left waiting.
        connection->receive(8, [&](std::vector<std::uint8_t>, bool, std::optional<NetworkError> error) {
            errors.add(error ? std::string("receive: ") + error->what() : "receive without an error");
        });
    });
    ASSERT_TRUE(errors.waitFor([](const auto& all) { return all.size() == 2; }));
    const auto all = errors.all();
    EXPECT_FALSE(all[0].empty());
    // Fixes both order and content: the failed state is told first, then the receive with the same
    // error text. A receive without an error would have recorded a different line and fail here.
    EXPECT_EQ(all[1], "receive: " + all[0]);
    queue.sync([&] { connection.reset(); });
}

} // namespace
} // namespace kestrova

/*
 * Tests advertising and finding services through a real Avahi daemon in a private network
 * namespace. The outer test starts this same program again through a script, and an environment
 * variable tells the inner run that it is inside. There, advertisers live on a serial queue while
 * the test's thread waits for their callbacks and for what a separate browser sees. The cases
 * cover renaming on a clash, daemon restarts, late daemon starts and silence after release.
 */
#include "os/dnssd/AvahiAdvertiser.h"

#include "os/dispatch/SerialQueue.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/dnssd/ServiceName.h"
#include "tests/support/AvahiBrowser.h"

#include <arpa/inet.h>
#include <atomic>
#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <net/if.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

// These tests talk to a real Avahi daemon, and only to one the test starts itself inside a private
// network namespace (tests/os/dnssd/avahi-namespace.sh): the outer test runs this same program again
// in there, where the inner tests run; outside it they skip.

namespace kestrova {
namespace {

using test::Browser;

constexpr const char* serviceType = "_imacvessa._tcp";

// The variable serves twice: its presence marks the inner run, and its value is the script that
// stops and starts the daemon.
const char* namespaceScript() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE");
}

bool insideNamespace() {
    return namespaceScript() != nullptr;
}

int runScript(const std::string& command) {
    const int status = std::system((std::string(namespaceScript()) + " " + command).c_str());
    // A command that did not exit normally gives -1, which no exit code can equal, so a comparison
    // with 0 fails.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The names an advertiser reported, waited for from the test's thread.
class Registrations {
public:
    void add(const std::string& name) {
        std::lock_guard guard(lock_);
        names_.push_back(name);
        changed_.notify_all();
    }
    bool waitForCount(std::size_t count) {
        std::unique_lock guard(lock_);
        // Names pile up, repeats included, so a second registration under the same name raises the
        // count to 2. More than asked for also ends the wait.
        return changed_.wait_for(guard, std::chrono::seconds(20), [&] { return names_.size() >= count; });
    }
    std::vector<std::string> all() {
        std::lock_guard guard(lock_);
        return names_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> names_;
};

// An advertiser that lives on a queue, as in the program.
class Advertised {
public:
    Advertised(SerialQueue& queue, AvahiAdvertiser::Service service) : queue_(queue) {
        queue_.sync([&] {
            advertiser_ = std::make_unique<AvahiAdvertiser>(queue_, std::move(service));
            // The callback is in place before start, so the first registration cannot be missed.
            advertiser_->onRegistered = [this](const std::string& name) { registrations.add(name); };
            advertiser_->start();
        });
    }
    ~Advertised() { withdraw(); }
    void withdraw() {
        // Calling this twice is harmless, because resetting an empty pointer does nothing. Tests
        // may therefore withdraw early and leave the rest to the destructor.
        queue_.sync([&] { advertiser_.reset(); });
    }

    Registrations registrations;

private:
    SerialQueue& queue_;
    std::unique_ptr<AvahiAdvertiser> advertiser_;
};

TEST(AvahiDiscovery, RunsInsideAPrivateNetworkNamespace) {
    if (insideNamespace()) {
        GTEST_SKIP() << "this is the namespace already";
    }
    char self[4096] = {};
    // readlink adds no terminating zero. Reading one byte less than the buffer holds leaves the
    // zero from its initialisation in place.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    // The filter leaves this test out of the inner run, and the joined error output puts inner
    // failures in this run's log.
    const std::string command = std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " run " + self +
                                " --gtest_filter='AvahiInNamespace.*:AvahiBrowserInNamespace.*' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the tests inside the namespace failed (output above)";
}

class AvahiInNamespace : public ::testing::Test {
protected:
    void SetUp() override {
        if (!insideNamespace()) {
            GTEST_SKIP() << "runs inside avahi-namespace.sh only";
        }
    }

    // Each test gets a queue of its own, which it shares among the advertisers it makes.
    SerialQueue queue{"test.dnssd"};
};

TEST_F(AvahiInNamespace, BrowsingFindsTheServiceOnLoopbackUnderItsName) {
    Browser browser;
    // Longer than a DNS label, with a two-byte character across the cut.
    const std::string name = ServiceName::fitting(std::string(62, 'K') + "\xC3\xA9 host");
    // A label holds 63 bytes. The 62 letters and the two-byte character make 64, and cutting at 63
    // would split the character, so the name ends after the letters.
    ASSERT_EQ(name, std::string(62, 'K'));
    Advertised advertised(queue, {name, serviceType, 47810});
    ASSERT_TRUE(advertised.registrations.waitForCount(1));
    EXPECT_EQ(advertised.registrations.all().front(), name);

    const auto found = browser.waitFor(name);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->interfaceName, "lo");
    EXPECT_EQ(found->address, "127.0.0.1");
    EXPECT_EQ(found->port, 47810);

    advertised.withdraw();
    // The browser has already seen the service, so this waits for the withdrawal to be announced
    // and not just for an absence.
    EXPECT_TRUE(browser.waitForRemoval(name));
}

TEST_F(AvahiInNamespace, ASecondServiceOfTheSameNameTakesTheNextAlternative) {
    Browser browser;
    Advertised first(queue, {"Studio", serviceType, 47810});
    // The first has to hold the name before the second asks for it, or either of them could end up
    // with the plain one.
    ASSERT_TRUE(first.registrations.waitForCount(1));
    Advertised second(queue, {"Studio", serviceType, 47811});
    ASSERT_TRUE(second.registrations.waitForCount(1));
    EXPECT_EQ(first.registrations.all().front(), "Studio");
    EXPECT_EQ(second.registrations.all().front(), "Studio #2");

    const auto original = browser.waitFor("Studio");
    const auto renamed = browser.waitFor("Studio #2");
    ASSERT_TRUE(original && renamed);
    // The ports show which service is which: the earlier one kept its name and the later one was
    // renamed.
    EXPECT_EQ(original->port, 47810);
    EXPECT_EQ(renamed->port, 47811);
}

TEST_F(AvahiInNamespace, TheServiceComesBackAfterTheDaemonRestarts) {
    Advertised advertised(queue, {"Restarted", serviceType, 47810});
    ASSERT_TRUE(advertised.registrations.waitForCount(1));

    ASSERT_EQ(runScript("stop-avahi"), 0);
    ASSERT_EQ(runScript("start-avahi"), 0);
    // The count includes the registration from before the restart, so 2 means that the advertiser
    // registered again by itself.
    ASSERT_TRUE(advertised.registrations.waitForCount(2));
    EXPECT_EQ(advertised.registrations.all().back(), "Restarted");

    // Created after the restart, so what it finds comes from the new daemon and not from an
    // earlier sighting.
    Browser browser;
    const auto found = browser.waitFor("Restarted");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, 47810);
}

TEST_F(AvahiInNamespace, AnAdvertiserStartedBeforeTheDaemonRegistersOnceItRuns) {
    ASSERT_EQ(runScript("stop-avahi"), 0);
    // At this point no daemon is running, so the advertiser has to wait for one and not give up.
    Advertised advertised(queue, {"Early", serviceType, 47812});
    ASSERT_EQ(runScript("start-avahi"), 0);
    ASSERT_TRUE(advertised.registrations.waitForCount(1));
    Browser browser;
    EXPECT_TRUE(browser.waitFor("Early"));
}

TEST_F(AvahiInNamespace, NothingReachesTheOwnerAfterRelease) {
    auto advertiser = std::make_shared<std::unique_ptr<AvahiAdvertiser>>();
    bool told = false;
    queue.sync([&] {
        *advertiser =
            std::make_unique<AvahiAdvertiser>(queue, AvahiAdvertiser::Service{"Brief", serviceType, 1});
        (*advertiser)->onRegistered = [&told](const std::string&) { told = true; };
        (*advertiser)->start();
        // Released in the same turn of the queue: a registration that raced ahead must be dropped.
        advertiser->reset();
    });
    // The queue is serial, so this empty turn returns only after work queued before it has run. A
    // late callback would have set `told` by now.
    queue.sync([] {});
    EXPECT_FALSE(told);
}

TEST_F(AvahiInNamespace, AListenerIsFoundAtItsPortWhileItListensAndGoneOnceCancelled) {
    Browser browser;
    std::unique_ptr<AdvertisedListener> listener;
    std::uint16_t port = 0;
    // Atomic because the connection callback raises it while the test's thread polls it.
    std::atomic<int> accepted{0};
    queue.sync([&] {
        listener = std::make_unique<AdvertisedListener>(0, tcpParameters(),
                                                        Listener::Service{"Listening", serviceType});
        listener->onNewConnection = [&](std::shared_ptr<Connection> connection) {
            ++accepted;
            connection->cancel();
        };
        listener->start(queue);
        // The listener was given port 0, so the system chooses one, and it is read only after
        // start. The browser must report this same number.
        port = listener->port();
    });
    const auto found = browser.waitFor("Listening");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, port);
    EXPECT_EQ(found->interfaceName, "lo");

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The address is built from what the browser found and not from the listener, so the
    // connection proves that the advertised record can be used.
    address.sin_port = htons(found->port);
    ::inet_pton(AF_INET, found->address.c_str(), &address.sin_addr);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The connection can succeed before the listener's callback has run, so the count is polled
    // for up to 2000 × 10 ms, or 20 seconds.
    for (int i = 0; i < 2000 && accepted == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(accepted, 1);

    // Cancelling and destroying are separate turns, with the removal awaited in between. This
    // shows that cancel alone withdraws the service.
    queue.sync([&] { listener->cancel(); });
    EXPECT_TRUE(browser.waitForRemoval("Listening"));
    queue.sync([&] { listener.reset(); });
}

} // namespace
} // namespace kestrova

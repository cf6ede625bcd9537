/*
 * Runs a server with a real listener and checks that a service browser finds it under the
 * computer's name, and that the address found accepts a connection. The first test only launches
 * this same program again through the namespace script, and an environment variable tells the two
 * runs apart. The second does the work, touching the server only from the core queue while its own
 * thread browses and waits.
 */
#include "host/session/VessaServer.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeComputerName.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/AvahiBrowser.h"
#include "tests/support/TempFolder.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// Discovery for real: the server advertises through an Avahi daemon that only exists inside a private
// network namespace (tests/os/dnssd/avahi-namespace.sh); the outer test runs this program again in there.

namespace kestrova {
namespace {

bool insideNamespace() {
    return std::getenv("KESTROVA_AVAHI_NAMESPACE") != nullptr;
}

TEST(ServerDiscovery, RunsInsideAPrivateNetworkNamespace) {
    if (insideNamespace()) {
        GTEST_SKIP() << "this is the namespace already";
    }
    // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is kept
    // out of reach.
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // The filter selects only the inner test, and stderr joins stdout so that its failures show up
    // in this run's output.
    const std::string command = std::string(KESTROVA_AVAHI_NAMESPACE_SCRIPT) + " run " + self +
                                " --gtest_filter='ServerDiscoveryInNamespace.*' 2>&1";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, not an exit code: WEXITSTATUS means something only after
    // a normal exit.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test inside the namespace failed (output above)";
}

TEST(ServerDiscoveryInNamespace, ABrowseForTheServiceTypeFindsTheHostOnLoopback) {
    if (!insideNamespace()) {
        GTEST_SKIP() << "runs inside avahi-namespace.sh only";
    }
    test::TempFolder folder;
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    auto store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                settings, "pairedViewers");
    VirtualClock clock{1000};
    SerialQueue core{"test.core"};
    // Declared after the settings, clock and queue it uses, so that a failed ASSERT, which returns
    // early, destroys the server before them.
    std::shared_ptr<VessaServer> server;
    // Written by the listener factory on the core queue and read on the test's thread, hence
    // atomic.
    std::atomic<std::uint16_t> port{0};
    test::Browser browser("_imacvessa._tcp");
    core.sync([&] {
        VessaServer::Environment environment;
        environment.makeListener = [&port](std::uint16_t p, const TcpParameters& parameters,
                                           const std::optional<Listener::Service>& service) {
            auto made = std::make_unique<AdvertisedListener>(p, parameters, service);
            // The port is read back from the listener itself, so the browse result is compared
            // with the one really in use.
            port = made->port();
            return made;
        };
        environment.computerName = std::make_shared<test::FakeComputerName>("Studio Mac");
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        server = VessaServer::make(core, store, 0, true, std::move(environment));
        server->start();
    });

    const auto found = browser.waitFor("Studio Mac");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->interfaceName, "lo");
    EXPECT_EQ(found->address, "127.0.0.1");
    EXPECT_EQ(found->port, port.load());

    // What was found is the server: a connection to it is taken.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(found->port);
    ::inet_pton(AF_INET, found->address.c_str(), &address.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::size_t connections = 0;
    // The connection is taken on the server's side some time after connect returns, so the count
    // is polled: 2000 tries of 10 ms, about 20 seconds at most.
    for (int i = 0; i < 2000 && connections == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        core.sync([&] { connections = server->connectionCount(); });
    }
    EXPECT_EQ(connections, 1U);
    ::close(fd);
    // The test's reference is dropped on the core queue, where the server was made and started.
    core.sync([&] { server.reset(); });
}

} // namespace
} // namespace kestrova

/*
 * Runs real TCP connections over loopback, with the program's own connection at one end and at the
 * other a second one or a raw socket that can split its writes, reset, or keep its end open. The
 * fixture's listener puts accepted connections into a deque, from which the test thread takes
 * them, sets a state handler and starts them on one serial queue. Handlers note what happens as
 * short strings in Events; the test thread waits for those strings and then compares the whole
 * list, so order and number of events count too. Calls on a running connection mostly go through
 * queue.sync, which keeps them in turn with its callbacks.
 */
#include "os/net/TcpConnection.h"

#include "os/dispatch/SerialQueue.h"
#include "os/net/InterfaceFacts.h"
#include "os/net/TcpListener.h"
#include "tests/os/net/NetTestSupport.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <random>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Events;
using test::RawSocket;
using Bytes = std::vector<std::uint8_t>;

class TcpConnectionTest : public testing::Test {
protected:
    // Port 0 lets the system pick a free port, so runs side by side do not collide; tests ask
    // listener->port() for the real one. The handler is set before start, so no connection can
    // arrive without a taker.
    void SetUp() override {
        listener = std::make_unique<TcpListener>(0, tcpParameters(), TcpListener::Scope::loopback);
        listener->onNewConnection = [this](std::shared_ptr<Connection> connection) {
            {
                // The inner scope gives the lock back before the notify, so the woken test thread
                // does not run straight into a lock still held.
                std::lock_guard guard(lock);
                accepted.push_back(std::move(connection));
            }
            arrived.notify_all();
        };
        listener->start(queue);
    }

    // Hands out connections in the order they were accepted, not yet started. After 20 seconds
    // without one it returns null, which callers must check. The predicate also covers a
    // connection that came before the wait began, and wake-ups without cause.
    std::shared_ptr<Connection> nextAccepted() {
        std::unique_lock guard(lock);
        if (!arrived.wait_for(guard, std::chrono::seconds(20), [&] { return !accepted.empty(); })) {
            return nullptr;
        }
        auto connection = accepted.front();
        accepted.pop_front();
        return connection;
    }

    // A started connection over the far end of a raw socket.
    std::shared_ptr<Connection> acceptRaw(RawSocket& raw, Events& events) {
        // The raw socket goes into the caller's variable, because the far end must stay open after
        // this returns; the caller then writes to it, reads from it or resets it.
        raw = RawSocket::connectTo(listener->port());
        auto connection = nextAccepted();
        if (!raw.valid() || !connection) {
            return nullptr;
        }
        // Set before start, or "preparing" could pass unrecorded and the tests that compare the
        // full list of states would fail.
        connection->onStateChange = test::recordStates(events);
        connection->start(queue);
        return connection;
    }

    // Returns without waiting for the connection to be made, so callers wait for "ready" or a
    // failure in events. The default host is a numeric address; passing a name takes the path
    // through name resolution.
    std::shared_ptr<Connection> connectClient(Events& events, TcpParameters parameters = tcpParameters(),
                                              std::string host = "127.0.0.1") {
        auto connection = std::make_shared<TcpConnection>(Endpoint{host, listener->port()}, parameters);
        connection->onStateChange = test::recordStates(events);
        connection->start(queue);
        return connection;
    }

    // Searches the whole list instead of its last entry, since further events may follow "ready"
    // before the waiting thread looks.
    static bool sawReady(const std::vector<std::string>& events) {
        return std::find(events.begin(), events.end(), "ready") != events.end();
    }

    // Members are destroyed in reverse order, so the queue, declared first, outlives the listener
    // and the accepted connections that were started on it.
    SerialQueue queue{"test.net"};
    std::unique_ptr<TcpListener> listener;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<Connection>> accepted;
};

// The states and the interface name are part of every connection's contract (ConnectionContractTest).
TEST_F(TcpConnectionTest, ConnectsOverLoopbackAndKnowsItsPeersAddress) {
    Events client;
    auto connection = connectClient(client);
    auto server = nextAccepted();
    ASSERT_TRUE(server);
    Events serverEvents;
    server->onStateChange = test::recordStates(serverEvents);
    server->start(queue);
    ASSERT_TRUE(client.waitFor(sawReady));
    ASSERT_TRUE(serverEvents.waitFor(sawReady));
    // The endpoints are read on the queue the connections run on. A failing ASSERT_TRUE leaves
    // just this lambda, which is enough to keep the dereference after it from running on an empty
    // optional.
    queue.sync([&] {
        EXPECT_EQ(connection->remoteEndpoint(), (Endpoint{"127.0.0.1", listener->port()}));
        ASSERT_TRUE(server->remoteEndpoint());
        EXPECT_EQ(server->remoteEndpoint()->host, "127.0.0.1");
    });
}

// The server limits connections per source as it accepts them, before any is started.
TEST_F(TcpConnectionTest, AnAcceptedConnectionKnowsItsPeersAddressBeforeItStarts) {
    Events client;
    auto connection = connectClient(client);
    auto server = nextAccepted();
    ASSERT_TRUE(server);
    ASSERT_TRUE(server->remoteEndpoint());
    EXPECT_EQ(server->remoteEndpoint()->host, "127.0.0.1");
    EXPECT_NE(server->remoteEndpoint()->port, 0);
    EXPECT_NE(server->remoteEndpoint()->port, listener->port());
    // The client becomes ready although the accepted end was not started: the system completes the
    // TCP handshake by itself.
    ASSERT_TRUE(client.waitFor(sawReady));
}

TEST_F(TcpConnectionTest, ResolvesANameAndTriesItsAddressesInTurn) {
    // "localhost" may also resolve to ::1, where nothing listens; the IPv4 address must still be tried.
    Events client;
    auto connection = connectClient(client, tcpParameters(), "localhost");
    ASSERT_TRUE(client.waitFor(sawReady));
    // "ready" alone could come from some other listener on that port number at ::1; an accepted
    // connection shows that this one was reached.
    EXPECT_TRUE(nextAccepted());
}

TEST_F(TcpConnectionTest, RefusedConnectionFailsWithTheSystemsText) {
    Events events;
    auto connection =
        std::make_shared<TcpConnection>(Endpoint{"127.0.0.1", test::closedPort()}, tcpParameters());
    connection->onStateChange = test::recordStates(events);
    connection->start(queue);
    // The failure may come before or after this receive is asked for. Either way its handler must
    // be called, with no bytes and the same error as the state.
    queue.sync([&] {
        connection->receive(8, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
            events.add("receive " + std::to_string(bytes.size()) + (end ? " end" : "") +
                       (error ? std::string(" ") + error->what() : ""));
        });
    });
    // Three events: two states, then the receive. The expected order has the failed state reported
    // ahead of the receive's answer.
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"preparing", "failed: Connection refused",
                                                      "receive 0 Connection refused"}));
}

// The same address is reachable both times, so the second failure comes from the interface name
// alone: a connection bound to a missing interface must not fall back to another route.
TEST_F(TcpConnectionTest, ARequiredInterfaceIsTheOnlyOneUsed) {
    Events overLoopback;
    auto good = connectClient(overLoopback, tcpParameters("lo"));
    ASSERT_TRUE(overLoopback.waitFor(sawReady));
    queue.sync([&] { EXPECT_EQ(good->interfaceName(), "lo"); });

    Events overNothing;
    auto bad = connectClient(overNothing, tcpParameters("nosuchif0"));
    ASSERT_TRUE(overNothing.waitForCount(2));
    EXPECT_EQ(overNothing.all(), (std::vector<std::string>{"preparing", "failed: No such device"}));
}

TEST_F(TcpConnectionTest, ReceivesExactlyTheAskedSizesAcrossSplitWrites) {
    RawSocket raw;
    Events events;
    auto connection = acceptRaw(raw, events);
    ASSERT_TRUE(connection);

    // The sizes add up to 365558 bytes. With pieces of at most 40000 bytes, the ask for 300000
    // needs at least eight of them joined, while the first three asks, 12 bytes together, can be
    // met from a single piece.
    const std::vector<std::size_t> asks = {8, 1, 3, 65536, 8, 300000, 2};
    std::size_t total = 0;
    for (std::size_t ask : asks) {
        total += ask;
    }
    const Bytes stream = test::pattern(total, 1);
    std::vector<Bytes> got;
    // The seven receives are queued before the first byte is written, so they wait together and
    // must be answered in the order they were asked.
    queue.sync([&] {
        for (std::size_t ask : asks) {
            connection->receive(ask, [&, ask](Bytes bytes, bool end, std::optional<NetworkError> error) {
                EXPECT_FALSE(end);
                EXPECT_FALSE(error);
                EXPECT_EQ(bytes.size(), ask);
                // Stored before the event is added, so once seven "received" are counted, got is
                // complete. It is filled on the queue and read there again below.
                got.push_back(std::move(bytes));
                events.add("received");
            });
        }
    });
    // Pieces that never line up with the asks, with pauses so they arrive apart.
    std::size_t at = 0;
    // A fixed seed gives the same piece sizes in each run, so a failure can be repeated.
    std::mt19937 random(3);
    while (at < stream.size()) {
        // Between 1 and 40000 bytes, cut to what is left, so the last piece ends exactly at the
        // end of the stream.
        const std::size_t piece = std::min(stream.size() - at, std::size_t{1} + random() % 40000);
        ASSERT_TRUE(raw.write(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                    stream.begin() + static_cast<std::ptrdiff_t>(at + piece))));
        at += piece;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(events.waitFor([&](const auto& all) {
        return std::count(all.begin(), all.end(), "received") == static_cast<long>(asks.size());
    }));
    Bytes joined;
    queue.sync([&] {
        for (const Bytes& piece : got) {
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
    });
    // The sizes were checked one by one above; this shows that no byte was lost, doubled or moved
    // between neighbouring receives.
    EXPECT_EQ(joined, stream);
}

TEST_F(TcpConnectionTest, AResetFailsTheWaitingReceiveAndTheConnection) {
    RawSocket raw;
    Events events;
    auto connection = acceptRaw(raw, events);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(events.waitFor(sawReady));
    // sync returns after the receive has been asked for, so the reset below meets a receive that
    // is already waiting.
    queue.sync([&] {
        connection->receive(8, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
            events.add("receive " + std::to_string(bytes.size()) + (end ? " end" : "") +
                       (error ? std::string(" ") + error->what() : ""));
        });
    });
    raw.reset();
    // Four events: two states before the reset, the failed state after it, then the waiting
    // receive, answered with the same text and no bytes. A reset is an error, not an end, so "
    // end" must not appear.
    ASSERT_TRUE(events.waitForCount(4));
    EXPECT_EQ(events.all(),
              (std::vector<std::string>{"preparing", "ready", "failed: Connection reset by peer",
                                        "receive 0 Connection reset by peer"}));
}

// The peer is still sending when this end says goodbye and cancels. A plain close with those bytes
// unread would answer with a reset, and the peer would lose the goodbye.
TEST_F(TcpConnectionTest, TheLastMessageSurvivesACancelWhileThePeerStillSends) {
    // Whether a reset overtakes the goodbye depends on timing, so one good round would prove
    // little.
    for (int round = 0; round < 5; ++round) {
        RawSocket raw;
        Events events;
        auto connection = acceptRaw(raw, events);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(events.waitFor(sawReady));
        ASSERT_TRUE(raw.write(test::pattern(256 * 1024, 5))); // never read by this end
        const Bytes goodbye = test::pattern(3000, 99);
        // Both calls happen in one turn of the queue, so cancel comes while the goodbye may still
        // be unsent.
        queue.sync([&] {
            connection->send(goodbye, [&](std::optional<NetworkError>) { events.add("goodbye sent"); });
            connection->cancel();
        });
        // Let a reset, if one comes, arrive before the peer reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int error = 0;
        // Reading to the end without an error means that the sending direction was closed in order
        // after the last byte of the goodbye.
        const Bytes got = raw.readToEnd(error);
        EXPECT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(got, goodbye);
        // Still draining: more from the peer is taken, not answered with a reset.
        EXPECT_TRUE(raw.write(test::pattern(64 * 1024, 6)));
        // The list already holds "ready" here, so back() has an element to look at.
        ASSERT_TRUE(events.waitFor([](const auto& all) { return all.back() == "cancelled"; }));
        // "goodbye sent" is missing on purpose: the bytes still go out, but the handler of a send
        // overtaken by cancel is not heard before "cancelled".
        EXPECT_EQ(events.all(), (std::vector<std::string>{"preparing", "ready", "cancelled"}));
    }
}

TEST_F(TcpConnectionTest, ACancelledConnectionWhosePeerNeverClosesClosesAnyway) {
    RawSocket raw;
    Events events;
    auto connection = acceptRaw(raw, events);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(events.waitFor(sawReady));
    queue.sync([&] { connection->cancel(); });
    int error = 0;
    // With nothing to send, cancel still closes the sending direction, so the peer reads an end
    // with no bytes and no wait for its own close.
    EXPECT_TRUE(raw.readToEnd(error).empty());
    // The peer keeps sending and never closes; after its grace the connection closes all the same, and
    // the peer's writes start to fail.
    bool failed = false;
    // The first write after the close can still succeed, since the reset it provokes arrives
    // later, so writing goes on until one fails. The pauses alone allow 20 seconds for the grace
    // to run out.
    for (int i = 0; i < 2000 && !failed; ++i) {
        failed = !raw.write(test::pattern(1024, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(failed);
}

// Released from another thread while its writes complete one after another: the release is noticed in
// the middle of a finished write, and every byte still goes out once, in order.
TEST_F(TcpConnectionTest, ReleasingFromAnotherThreadWhileWritesCompleteSendsEachByteOnce) {
    for (int round = 0; round < 100; ++round) {
        RawSocket raw;
        Events events;
        auto connection = acceptRaw(raw, events);
        ASSERT_TRUE(connection);
        ASSERT_TRUE(events.waitFor(sawReady));
        Bytes expected;
        queue.sync([&] {
            for (std::uint32_t i = 0; i < 40; ++i) {
                // Sizes run from 1 to 300 bytes: i = 1 gives 38, i = 9 gives 1 + 333 % 300 = 34.
                // The seed changes with i, so a part sent twice or out of place shows in the
                // comparison.
                const Bytes part = test::pattern(1 + i * 37 % 300, i);
                expected.insert(expected.end(), part.begin(), part.end());
                connection->send(part, [](std::optional<NetworkError>) {});
            }
        });
        connection.reset(); // on the test's thread, while the queue works through the writes
        int error = 0;
        // Nothing called cancel, so letting go of the connection must by itself flush the writes
        // and then close; without that close the read would find no end.
        ASSERT_EQ(raw.readToEnd(error), expected) << "round " << round;
        EXPECT_EQ(error, 0);
    }
}

// The programs listen on every address; peers reach them over IPv4 and IPv6 alike. (Only loopback
// is used to reach it here.)
TEST_F(TcpConnectionTest, TheEveryAddressListenerTakesIPv4AndIPv6) {
    TcpListener everywhere(0, tcpParameters());
    test::Events events;
    std::vector<std::shared_ptr<Connection>> taken;
    everywhere.onNewConnection = [&](std::shared_ptr<Connection> connection) {
        // The handler belongs to the connection, so it holds a plain pointer; a shared one would
        // make the connection keep itself alive.
        connection->onStateChange = [&events, raw = connection.get()](Connection::State state,
                                                                      const std::optional<NetworkError>&) {
            if (state == Connection::State::ready) {
                events.add(raw->remoteEndpoint()->host + " over " + raw->interfaceName().value_or("?"));
            }
        };
        connection->start(queue);
        // Keeps the accepted connection alive after this handler returns. The vector is changed on
        // the queue here and cleared there at the end.
        taken.push_back(std::move(connection));
    };
    everywhere.start(queue);
    std::vector<std::string> hosts = {"127.0.0.1"};
    // IPv6 can be switched off on a machine, so ::1 is tried just where an interface has it.
    for (const auto& address : InterfaceFacts().addresses()) {
        if (address.address == "::1") {
            hosts.push_back("::1");
        }
    }
    std::vector<std::shared_ptr<Connection>> clients;
    for (const std::string& host : hosts) {
        auto client = std::make_shared<TcpConnection>(Endpoint{host, everywhere.port()}, tcpParameters());
        client->start(queue);
        clients.push_back(client);
    }
    ASSERT_TRUE(events.waitForCount(hosts.size()));
    std::vector<std::string> expected;
    for (const std::string& host : hosts) {
        expected.push_back(host + " over lo");
    }
    auto seen = events.all();
    // The connections may become ready in any order, so both lists are sorted before they are
    // compared.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    // The handler refers to events and taken, which are destroyed before the listener declared
    // above them, so the listener is stopped and the connections are dropped first.
    queue.sync([&] {
        everywhere.cancel();
        taken.clear();
        clients.clear();
    });
}

TEST_F(TcpConnectionTest, ABusyPortCannotBeListenedOn) {
    // The port is claimed in the constructor, so the failure is thrown there and start is not
    // needed to see it.
    try {
        TcpListener second(listener->port(), tcpParameters(), TcpListener::Scope::loopback);
        FAIL() << "a second listener on one port";
    } catch (const NetworkError& error) {
        EXPECT_STREQ(error.what(), "Address already in use");
    }
}

} // namespace
} // namespace kestrova

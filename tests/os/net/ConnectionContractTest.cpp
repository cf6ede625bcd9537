/*
 * Runs one set of typed tests over two ways of making a connected pair, so both must agree on
 * order, exact receive sizes, end of stream, cancelling and callback queues. A pair class creates
 * and starts the two ends, and the fixture then waits until both are ready. Tests usually queue
 * their sends and receives in one block on the ends' queue. Callbacks write to the test's locals
 * and add an event, and the test thread waits for those events before it checks the results.
 */
#include "os/dispatch/SerialQueue.h"
#include "os/net/Connection.h"
#include "os/net/TcpConnection.h"
#include "os/net/TcpListener.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/os/net/NetTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

// What every Connection promises (see Connection.h), checked once against each kind: the in-memory
// pair the logic's tests run on, and TCP over loopback. Each kind's own behaviour (refused connections,
// resets, draining; the manual queue's schedule, injected failures) stays in its own file.

namespace kestrova {
namespace {

using test::Events;
using Bytes = std::vector<std::uint8_t>;
using Ends = std::pair<std::shared_ptr<Connection>, std::shared_ptr<Connection>>;

// The handlers are set before start, so the first state is not missed. The start itself runs on
// the connection's queue and has finished when this returns.
void startOn(SerialQueue& queue, Connection& connection, Connection::StateHandler handler,
             Connection::ProgressHandler progress = {}) {
    connection.onStateChange = std::move(handler);
    connection.onReceiveProgress = std::move(progress);
    queue.sync([&] { connection.start(queue); });
}

// Two ends of an in-memory connection.
class MemoryPair {
public:
    // Same signature as TcpPair::connect, which is what lets the fixture use either type. Only the
    // far end is given a progress handler.
    Ends connect(SerialQueue& nearQueue, Connection::StateHandler nearStates, SerialQueue& farQueue,
                 Connection::StateHandler farStates, Connection::ProgressHandler farProgress) {
        auto [near, far] = MemoryConnection::makePair();
        startOn(nearQueue, *near, std::move(nearStates));
        startOn(farQueue, *far, std::move(farStates), std::move(farProgress));
        return {near, far};
    }
};

// A client connection to a listener on 127.0.0.1, and the connection the listener accepted.
class TcpPair {
public:
    // The handler runs on the listener's queue while connect() waits on the test thread, so the
    // list is guarded by the lock. It is set before listening starts, so no early connection is
    // lost.
    TcpPair() {
        listener_.onNewConnection = [this](std::shared_ptr<Connection> connection) {
            std::lock_guard guard(lock_);
            accepted_.push_back(std::move(connection));
            arrived_.notify_all();
        };
        listener_.start(listening_);
    }
    // The accept handler uses lock_, arrived_ and accepted_, which are destroyed before listener_
    // because they are declared after it. Listening therefore has to stop before any member goes.
    ~TcpPair() {
        listening_.sync([this] { listener_.cancel(); });
    }
    TcpPair(const TcpPair&) = delete;
    TcpPair& operator=(const TcpPair&) = delete;

    Ends connect(SerialQueue& nearQueue, Connection::StateHandler nearStates, SerialQueue& farQueue,
                 Connection::StateHandler farStates, Connection::ProgressHandler farProgress) {
        auto near = std::make_shared<TcpConnection>(Endpoint{"127.0.0.1", listener_.port()}, tcpParameters());
        // The client has to be started before the wait below, since its connecting is what makes
        // the listener accept.
        startOn(nearQueue, *near, std::move(nearStates));
        std::shared_ptr<Connection> far;
        {
            std::unique_lock guard(lock_);
            // The connection may have been accepted already, in which case the wait ends at once.
            // After 20 seconds without one the far end is returned as null, which the fixture
            // reports as a failure.
            if (!arrived_.wait_for(guard, std::chrono::seconds(20), [this] { return !accepted_.empty(); })) {
                return {near, nullptr};
            }
            far = accepted_.front();
            accepted_.pop_front();
        }
        // Outside the lock's scope, so the lock is not held while waiting for the far queue.
        startOn(farQueue, *far, std::move(farStates), std::move(farProgress));
        return {near, far};
    }

private:
    // Declared before the listener that runs on it, and so destroyed after it.
    SerialQueue listening_{"test.listener"};
    TcpListener listener_{0, tcpParameters(), TcpListener::Scope::loopback};
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Connection>> accepted_;
};

// Searches the whole history instead of the last entry, so a state that follows ready does not
// hide it.
bool sawReady(const std::vector<std::string>& events) {
    return std::find(events.begin(), events.end(), "ready") != events.end();
}

// Turns one receive completion into a line that can be compared: bytes 1 and 2 alone give "got 1
// 2", no bytes with the end of the stream give "got end". An error's text comes last.
std::string describe(const Bytes& bytes, bool end, const std::optional<NetworkError>& error) {
    std::string line = "got";
    for (const std::uint8_t byte : bytes) {
        // Appended in two steps: GCC 12 at -O3 reports a false overlap (-Wrestrict) for " " + text.
        line += ' ';
        line += std::to_string(byte);
    }
    return line + (end ? " end" : "") + (error ? std::string(" ") + error->what() : "");
}

template <typename Pair>
class ConnectionContract : public testing::Test {
protected:
    // Also runs after tests that have released the ends themselves. Resetting an empty pointer
    // does nothing, so the second release is harmless.
    void TearDown() override { release(); }

    // Each end released on its own queue.
    void release() {
        queue.sync([this] { near.reset(); });
        farQueue().sync([this] { far.reset(); });
        // A test's second queue is a local that is gone by the time TearDown releases again.
        // Without this line farQueue() would then return a dangling reference.
        farSide_ = nullptr;
    }

    // Both ends started and ready; the far end on `farSide` when given, else on the same queue.
    void connect(SerialQueue* farSide = nullptr) {
        // Set first, because farQueue() reads it in the call below.
        farSide_ = farSide;
        // farProgress is copied here, so a test that wants it must set it before connecting; a
        // later assignment has no effect. The state handlers write to the fixture's two event
        // lists.
        std::tie(near, far) = pair.connect(queue, test::recordStates(nearStates), farQueue(),
                                           test::recordStates(farStates), farProgress);
        ASSERT_TRUE(far);
        ASSERT_TRUE(nearStates.waitFor(sawReady));
        ASSERT_TRUE(farStates.waitFor(sawReady));
    }

    // Work on the far end goes through here, so that it lands on the right queue whether or not
    // the ends share one.
    SerialQueue& farQueue() { return farSide_ ? *farSide_ : queue; }

    Pair pair;
    SerialQueue queue{"test.connection"};
    Events nearStates;
    Events farStates;
    // Given to the far end as it starts.
    Connection::ProgressHandler farProgress;
    std::shared_ptr<Connection> near;
    std::shared_ptr<Connection> far;

private:
    SerialQueue* farSide_ = nullptr;
};

using Pairs = testing::Types<MemoryPair, TcpPair>;

// GoogleTest calls GetName for each type, so results read ConnectionContract/Memory and
// ConnectionContract/Tcp instead of /0 and /1.
class PairNames {
public:
    template <typename T>
    static std::string GetName(int /*index*/) {
        return std::is_same_v<T, MemoryPair> ? "Memory" : "Tcp";
    }
};

TYPED_TEST_SUITE(ConnectionContract, Pairs, PairNames);

TYPED_TEST(ConnectionContract, BothEndsArePreparingThenReadyAndKnowTheirPath) {
    this->connect();
    // The full lists are compared, so a repeated or additional state fails as well.
    EXPECT_EQ(this->nearStates.all(), (std::vector<std::string>{"preparing", "ready"}));
    EXPECT_EQ(this->farStates.all(), (std::vector<std::string>{"preparing", "ready"}));
    this->queue.sync([this] {
        for (const Connection* end : {this->near.get(), this->far.get()}) {
            EXPECT_EQ(end->state(), Connection::State::ready);
            EXPECT_EQ(end->interfaceName(), "lo");
            EXPECT_TRUE(end->remoteEndpoint().has_value());
        }
    });
}

// A receive that waits for more is told of the bytes that came for it, long before it completes.
TYPED_TEST(ConnectionContract, BytesOfAReceiveStillWaitingAreToldAsTheyArrive) {
    // Added to on the queue and read by the waiting test thread, hence atomic.
    std::atomic<std::size_t> told{0};
    Events progress;
    this->farProgress = [&](std::size_t bytes) {
        // Counted before the event is added, so the waiting thread sees the new sum when the event
        // wakes it.
        told += bytes;
        progress.add("progress");
    };
    this->connect();
    const std::size_t first = 100000;
    const std::size_t whole = 300000;
    const Bytes stream = test::pattern(whole, 5);
    Events received;
    std::size_t receivedSize = 0;
    std::size_t toldBeforeTheRest = 0;
    this->queue.sync([&] {
        // Asks for 300000 bytes while only the first 100000 are sent, so this receive has to stay
        // open.
        this->far->receive(whole, [&](Bytes bytes, bool, std::optional<NetworkError> error) {
            EXPECT_FALSE(error);
            receivedSize = bytes.size();
            received.add("received");
        });
        this->near->send(Bytes(stream.begin(), stream.begin() + first), {});
    });
    // Compares the sum and not the number of calls, because the bytes may be reported in several
    // pieces.
    EXPECT_TRUE(progress.waitFor([&](const auto&) { return told.load() == first; }));
    EXPECT_TRUE(received.all().empty());
    // Reading the count in the same block that sends the rest ensures that none of the later bytes
    // are in it.
    this->queue.sync([&] {
        toldBeforeTheRest = told.load();
        this->near->send(Bytes(stream.begin() + first, stream.end()), {});
    });
    EXPECT_TRUE(received.waitForCount(1));
    // Nothing of either end outlives what its callbacks write to.
    this->release();
    EXPECT_EQ(toldBeforeTheRest, first);
    EXPECT_EQ(receivedSize, whole);
    EXPECT_LT(told.load(), whole) << "the bytes that complete a receive are its completion's";
}

// Sends of every size, empty ones among them, never line up with the receives; each receive still
// takes exactly what it asked for, and the send completions come in the order of the sends.
TYPED_TEST(ConnectionContract, ReceivesTakeExactSizesAcrossSendsInOrder) {
    this->connect();
    // The sizes add up to 365558, so the stream is 365559 bytes long. A send carries at most 40000
    // bytes, so the asks for 65536 and 300000 have to be put together from several sends.
    const std::vector<std::size_t> asks = {8, 1, 3, 65536, 8, 300000, 2};
    std::size_t total = 1; // one byte more than asked for stays unread
    for (const std::size_t ask : asks) {
        total += ask;
    }
    const Bytes stream = test::pattern(total, 1);
    Events received;
    std::vector<Bytes> got;
    std::vector<int> completed;
    long sendCount = 0;
    this->queue.sync([&] {
        // The receives are queued before the first send and must be served in the order they were
        // asked for.
        for (const std::size_t ask : asks) {
            this->far->receive(ask, [&, ask](Bytes bytes, bool end, std::optional<NetworkError> error) {
                EXPECT_FALSE(end);
                EXPECT_FALSE(error);
                EXPECT_EQ(bytes.size(), ask);
                got.push_back(std::move(bytes));
                received.add("received");
            });
        }
        // A fixed seed gives the same cuts on every run.
        std::mt19937 random(3);
        std::size_t at = 0;
        int sends = 0;
        while (at < stream.size()) {
            // Sends 1, 6, 11 and so on are empty; the others carry 1 to 40000 bytes, limited by
            // what is left. Since four of every five move forward, the loop ends.
            const std::size_t piece =
                sends % 5 == 1 ? 0 : std::min(stream.size() - at, std::size_t{1} + random() % 40000);
            // Captured by value below, because sends has moved on by the time the completion runs.
            const int index = sends++;
            this->near->send(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                   stream.begin() + static_cast<std::ptrdiff_t>(at + piece)),
                             [&, index](std::optional<NetworkError> error) {
                                 EXPECT_FALSE(error);
                                 completed.push_back(index);
                                 received.add("sent");
                             });
            at += piece;
        }
        sendCount = sends;
    });
    // Counts both kinds of event, because receives and send completions mix in no fixed order.
    ASSERT_TRUE(received.waitFor([&](const auto& all) {
        return std::count(all.begin(), all.end(), "received") == static_cast<long>(asks.size()) &&
               std::count(all.begin(), all.end(), "sent") == sendCount;
    }));
    this->queue.sync([&] {
        Bytes joined;
        for (const Bytes& piece : got) {
            joined.insert(joined.end(), piece.begin(), piece.end());
        }
        // Everything but the last byte, which no receive asked for and which must not have been
        // handed out with another.
        EXPECT_EQ(joined, Bytes(stream.begin(), stream.end() - 1));
        // An ASSERT, because the loop after it compares by position and relies on the length.
        ASSERT_EQ(completed.size(), static_cast<std::size_t>(sendCount));
        for (std::size_t i = 0; i < completed.size(); ++i) {
            ASSERT_EQ(completed[i], static_cast<int>(i));
        }
    });
}

TYPED_TEST(ConnectionContract, AThousandMixedSendsArriveWholeAndInOrder) {
    this->connect();
    std::mt19937 random(11);
    std::vector<Bytes> messages;
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < 1000; ++i) {
        // Messages 0, 97, 194 and so on are empty. Multiples of 50 from 50 to 950 carry 200000 to
        // 499999 bytes, and the rest up to 1999. For 0 both conditions hold and the first one
        // wins.
        const std::size_t size = i % 97 == 0 ? 0 : i % 50 == 0 ? 200000 + random() % 300000 : random() % 2000;
        // The index is the seed of the pattern, which ties the contents to the message's place in
        // the order.
        messages.push_back(test::pattern(size, i));
        total += size;
    }
    Events events;
    std::vector<int> completed;
    Bytes received;
    this->queue.sync([&] {
        for (int i = 0; i < 1000; ++i) {
            this->near->send(messages[static_cast<std::size_t>(i)],
                             [&, i](std::optional<NetworkError> error) {
                                 EXPECT_FALSE(error);
                                 completed.push_back(i);
                                 // One event for the last completion instead of a thousand, so two
                                 // events in total mean that the sends and the receive are done.
                                 if (completed.size() == 1000) {
                                     events.add("all sent");
                                 }
                             });
        }
        // A single receive for the sum of the sizes: it completes only when every message has
        // arrived whole.
        this->far->receive(total, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
            EXPECT_FALSE(end);
            EXPECT_FALSE(error);
            received = std::move(bytes);
            events.add("received");
        });
    });
    ASSERT_TRUE(events.waitForCount(2));
    this->queue.sync([&] {
        // Position and number must agree, so a completion out of turn shows at the first index it
        // touches.
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(completed[static_cast<std::size_t>(i)], i);
        }
        Bytes expected;
        for (const Bytes& message : messages) {
            expected.insert(expected.end(), message.begin(), message.end());
        }
        EXPECT_EQ(received, expected);
    });
}

TYPED_TEST(ConnectionContract, EndOfStreamAfterPartialBytesBringsThoseBytesAndNoError) {
    this->connect();
    Events events;
    // Everything is queued in one block, so no callback on this queue comes between the send, the
    // cancel and the receives.
    this->queue.sync([&] {
        this->near->send({1, 2, 3, 4, 5}, nullptr);
        this->near->cancel();
        for (int i = 0; i < 2; ++i) {
            // Two asks for 8 bytes meet a stream of 5: the first gets the 5 with the end mark, the
            // second nothing but the end mark.
            this->far->receive(8, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
                events.add(describe(bytes, end, error));
            });
        }
    });
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"got 1 2 3 4 5 end", "got end"}));
    // The end of the incoming stream is no failure and does not change this end's own state.
    this->queue.sync([&] { EXPECT_EQ(this->far->state(), Connection::State::ready); });
}

// A cancel is graceful for the peer: what was sent before it arrives, then the end; what the peer
// still sends is taken and thrown away. The cancelled end runs no completion after it, only the state.
TYPED_TEST(ConnectionContract, CancelIsGracefulAndSilencesEveryCompletion) {
    this->connect();
    std::atomic<int> calls{0};
    Events farSide;
    // Because this block occupies the queue until it ends, the first receive and send are still
    // waiting for their completions when the cancel comes.
    this->queue.sync([&] {
        this->near->receive(8, [&](Bytes, bool, std::optional<NetworkError>) { ++calls; });
        this->near->send({1, 2, 3}, [&](std::optional<NetworkError>) { ++calls; });
        this->near->cancel();
        // Calls after the cancel are accepted but have no effect: the byte 4 must not reach the
        // far end, and neither completion may run.
        this->near->send({4}, [&](std::optional<NetworkError>) { ++calls; });
        this->near->receive(1, [&](Bytes, bool, std::optional<NetworkError>) { ++calls; });
        // The state reads as cancelled at once, without waiting for the state handler.
        EXPECT_EQ(this->near->state(), Connection::State::cancelled);

        // Nobody at the cancelled end reads these nine bytes, yet the send has to complete without
        // an error.
        this->far->send({9, 9, 9, 9, 9, 9, 9, 9, 9}, [&](std::optional<NetworkError> error) {
            farSide.add(std::string("sent") + (error ? std::string(" ") + error->what() : ""));
        });
        // Three receives of 2 bytes against the 3 that were sent: "got 1 2", then "got 3 end",
        // then "got end".
        for (int i = 0; i < 3; ++i) {
            this->far->receive(2, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
                farSide.add(describe(bytes, end, error));
            });
        }
    });
    ASSERT_TRUE(farSide.waitForCount(4));
    auto seen = farSide.all();
    // The place of "sent" among the receives is not fixed, so it is taken out before the order is
    // compared. A send that failed would read "sent" plus the error text and not be found here.
    const auto sent = std::find(seen.begin(), seen.end(), "sent");
    ASSERT_NE(sent, seen.end()) << testing::PrintToString(seen);
    seen.erase(sent);
    EXPECT_EQ(seen, (std::vector<std::string>{"got 1 2", "got 3 end", "got end"}));
    // back() has an entry to read, since connecting has already waited for "ready".
    ASSERT_TRUE(this->nearStates.waitFor([](const auto& all) { return all.back() == "cancelled"; }));
    EXPECT_EQ(this->nearStates.all(), (std::vector<std::string>{"preparing", "ready", "cancelled"}));
    // An empty block waits its turn behind whatever is queued already, so a completion that was
    // still due on this queue would have been counted by now.
    this->queue.sync([] {});
    EXPECT_EQ(calls.load(), 0);
}

TYPED_TEST(ConnectionContract, ReleasingAnEndClosesItGracefully) {
    this->connect();
    Events events;
    this->queue.sync([&] {
        this->near->send({7, 7}, nullptr);
        // The fixture's reference is dropped on the end's own queue, with its send just queued and
        // no cancel called. The two bytes still have to arrive, followed by the end of the stream.
        this->near.reset();
        // Asks for one byte more than was sent, so it can complete only through the end of the
        // stream.
        this->far->receive(3, [&](Bytes bytes, bool end, std::optional<NetworkError> error) {
            events.add(describe(bytes, end, error));
        });
    });
    ASSERT_TRUE(events.waitForCount(1));
    EXPECT_EQ(events.all(), (std::vector<std::string>{"got 7 7 end"}));
}

// The ends on queues and threads of their own, both sending at once; every callback arrives on its
// end's own queue.
TYPED_TEST(ConnectionContract, EndsOnTwoQueuesExchangeEverything) {
    // A local of this test, so the far end has to be released before the test returns.
    SerialQueue other("test.other");
    this->connect(&other);
    EXPECT_EQ(this->farStates.all(), (std::vector<std::string>{"preparing", "ready"}));
    constexpr std::size_t messages = 1000;
    Events events;
    Bytes gotByNear;
    Bytes gotByFar;
    // Starts one end's receive and its sends in a block on that end's queue. endQueue and got
    // refer to objects that outlive this call, so callbacks that come later still reach them; seed
    // is copied.
    auto exchange = [&](SerialQueue& endQueue, Connection& end, Bytes& got, std::uint32_t seed) {
        endQueue.sync([&, seed] {
            // One receive for the 100000 bytes that the other end sends in 1000 pieces of 100.
            end.receive(messages * 100, [&](Bytes bytes, bool, std::optional<NetworkError>) {
                EXPECT_TRUE(endQueue.isCurrent());
                got = std::move(bytes);
                events.add("done");
            });
            for (std::size_t i = 0; i < messages; ++i) {
                end.send(test::pattern(100, seed + static_cast<std::uint32_t>(i)),
                         [&](std::optional<NetworkError>) { EXPECT_TRUE(endQueue.isCurrent()); });
            }
        });
    };
    // On a thread of its own, so that both ends can be sending at the same time. The far end seeds
    // its pieces with 0 to 999 and the near end with 5000 to 5999, so no seed is used in both
    // directions.
    std::thread farThread([&] { exchange(other, *this->far, gotByFar, 0); });
    exchange(this->queue, *this->near, gotByNear, 5000);
    farThread.join();
    ASSERT_TRUE(events.waitForCount(2));
    Bytes fromNear;
    Bytes fromFar;
    // Builds each direction's expected stream again from the seeds that its sender used.
    for (std::size_t i = 0; i < messages; ++i) {
        const Bytes nearPiece = test::pattern(100, 5000 + static_cast<std::uint32_t>(i));
        fromNear.insert(fromNear.end(), nearPiece.begin(), nearPiece.end());
        const Bytes farPiece = test::pattern(100, static_cast<std::uint32_t>(i));
        fromFar.insert(fromFar.end(), farPiece.begin(), farPiece.end());
    }
    // Each result is read on the queue whose callback wrote it, so the check does not race with
    // that callback.
    this->queue.sync([&] { EXPECT_EQ(gotByNear, fromFar); });
    other.sync([&] { EXPECT_EQ(gotByFar, fromNear); });
    // Has to happen here, while the second queue still exists; TearDown would be too late for the
    // far end.
    this->release();
}

} // namespace
} // namespace kestrova

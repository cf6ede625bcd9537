/*
 * Drives both ends of a MemoryConnection pair through a ManualQueue and checks the order of what
 * they report. State, receive and send callbacks append text lines to one shared log, so a single
 * vector comparison covers content, order and the interleaving of the two ends. Calls on a
 * connection only take effect in the log once queue.runDue() is called.
 */
#include "tests/fakes/MemoryConnection.h"

#include "tests/fakes/ManualQueue.h"

#include <errno.h>
#include <tuple>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryConnectionTest : public testing::Test {
protected:
    // The state handlers are set before any test calls start(), otherwise the "preparing" lines
    // could be missed.
    void SetUp() override {
        std::tie(a, b) = MemoryConnection::makePair();
        a->onStateChange = record("a");
        b->onStateChange = record("b");
    }

    Connection::StateHandler record(std::string who) {
        return [this, who](Connection::State state, const std::optional<NetworkError>& error) {
            log.push_back(who + " " + std::string(stateName(state)) +
                          (error ? std::string(": ") + error->what() : ""));
        };
    }

    // Bytes are logged in decimal, so {1, 2} received by b reads "b got 1 2". A failure without
    // bytes puts the error text right after "got".
    Connection::ReceiveCompletion receiveInto(std::string who) {
        return [this, who](Bytes bytes, bool end, std::optional<NetworkError> error) {
            std::string line = who + " got";
            for (std::uint8_t byte : bytes) {
                // Appended in two steps: GCC 12 at -O3 reports a false overlap (-Wrestrict) for " " + text.
                line += ' ';
                line += std::to_string(byte);
            }
            log.push_back(line + (end ? " end" : "") + (error ? std::string(" ") + error->what() : ""));
        };
    }

    Connection::SendCompletion sentBy(std::string who, int n) {
        return [this, who, n](std::optional<NetworkError> error) {
            log.push_back(who + " sent " + std::to_string(n) +
                          (error ? std::string(" ") + error->what() : ""));
        };
    }

    // Has to stay declared before queue, which is constructed from it: members are initialised in
    // declaration order.
    VirtualClock clock;
    ManualQueue queue{clock};
    std::shared_ptr<MemoryConnection> a, b;
    std::vector<std::string> log;
};

TEST_F(MemoryConnectionTest, NothingHappensUntilTheQueueRuns) {
    a->send({1, 2}, sentBy("a", 1)); // before start: kept until then
    a->start(queue);
    b->start(queue);
    b->receive(2, receiveInto("b"));
    EXPECT_TRUE(log.empty());
    queue.runDue();
    // The early send completes only after "a ready", and b's bytes arrive only after "b ready".
    EXPECT_EQ(log, (std::vector<std::string>{"a preparing", "a ready", "a sent 1", "b preparing", "b ready",
                                             "b got 1 2"}));
    EXPECT_EQ(a->interfaceName(), "lo");
    EXPECT_TRUE(a->remoteEndpoint().has_value());
}

// Sends are taken at once: their completions run before the peer reads, and what no receive took yet
// is counted.
TEST_F(MemoryConnectionTest, SendsCompleteAtOnceAndUnreadBytesAreCounted) {
    a->start(queue);
    b->start(queue);
    // The receives ask for 3 + 1 + 4 = 8 bytes and the sends supply 2 + 0 + 7 = 9, which leaves
    // the 9 unread. After the first run only two bytes are there, so the receive for 3 keeps
    // waiting instead of finishing short.
    b->receive(3, receiveInto("b"));
    b->receive(1, receiveInto("b"));
    b->receive(4, receiveInto("b"));
    a->send({1, 2}, sentBy("a", 1));
    // An empty send still gets its completion, though it brings the peer nothing.
    a->send({}, sentBy("a", 2));
    queue.runDue();
    a->send({3, 4, 5, 6, 7, 8, 9}, sentBy("a", 3));
    queue.runDue();
    EXPECT_EQ(log,
              (std::vector<std::string>{"a preparing", "a ready", "b preparing", "b ready", "a sent 1",
                                        "a sent 2", "b got 1 2 3", "b got 4", "b got 5 6 7 8", "a sent 3"}));
    EXPECT_EQ(b->unreadByteCount(), 1U);
}

TEST_F(MemoryConnectionTest, InjectedWaitingAndFailureReachTheOwner) {
    a->start(queue);
    queue.runDue();
    // Drops the start-up lines so the comparison below begins with the injected states.
    log.clear();
    const NetworkError unreachable(std::error_code(ENETUNREACH, std::system_category()));
    a->enterWaiting(unreachable);
    // Still pending when the failure comes, so it must finish with that error; the send made after
    // the failure gets the same one.
    a->receive(4, receiveInto("a"));
    a->fail(NetworkError(std::error_code(ECONNRESET, std::system_category())));
    a->send({1}, sentBy("a", 1));
    queue.runDue();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "a waiting: Network is unreachable", "a failed: Connection reset by peer",
                       "a got Connection reset by peer", "a sent 1 Connection reset by peer"}));
}

} // namespace
} // namespace kestrova

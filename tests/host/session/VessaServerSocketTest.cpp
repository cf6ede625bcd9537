#include "core/channel/MessageChannel.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "host/session/VessaServer.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/net/TcpConnection.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/os/net/NetTestSupport.h"
#include "tests/support/ViewerOpening.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

// The server over real loopback sockets on a real queue. Durations are the server's virtual clock, which
// the test moves; the keep-alive still ticks every real second, so waits are bounded polls.

namespace kestrova {
namespace {

using test::endsSoon;
using test::Events;

// A plain client socket to the server on 127.0.0.1, from `source` (any 127.0.0.x on Linux), closed at the
// end of the test.
class Socket {
public:
    explicit Socket(std::uint16_t port, const std::string& source = "127.0.0.1")
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
                    ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd;
    bool connected = false;
};

bool waitUntil(const std::function<bool()>& done) {
    return test::waitUntil(done, std::chrono::seconds(20));
}

// Nothing to read and not closed, right now.
bool quietAndOpen(int fd) {
    std::uint8_t byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class ServerOnSockets : public test::LoopbackServerTest {
protected:
    void SetUp() override {
        startServer([this](VessaServer& made) { made.onAck = [this](std::uint32_t) { ++acks; }; });
    }

    std::atomic<int> acks{0};
};

// Each from an address of its own, as no address may hold more than a few untrusted connections.
TEST_F(ServerOnSockets, SixteenSilentConnectionsAreHeldAndTheSeventeenthTakesTheOldestOnesPlace) {
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 16; ++i) {
        held.push_back(std::make_unique<Socket>(boundPort, "127.0.0." + std::to_string(2 + i)));
        ASSERT_TRUE(held.back()->connected);
        // One at a time, so that the first is the oldest.
        ASSERT_TRUE(waitUntil([&] { return connections() == held.size(); }));
    }
    const Socket extra(boundPort, "127.0.0.18");
    ASSERT_TRUE(extra.connected);
    EXPECT_TRUE(endsSoon(held.front()->fd));
    EXPECT_TRUE(waitUntil([this] { return connections() == 16; }));
    EXPECT_TRUE(quietAndOpen(extra.fd));
    for (std::size_t i = 1; i < held.size(); ++i) {
        EXPECT_TRUE(quietAndOpen(held[i]->fd)) << i;
    }
}

TEST_F(ServerOnSockets, ASilentConnectionIsClosedOnceTenSecondsHavePassed) {
    const Socket silent(boundPort);
    ASSERT_TRUE(silent.connected);
    ASSERT_TRUE(waitUntil([this] { return connections() == 1; }));
    clock.advance(10.5);
    EXPECT_TRUE(endsSoon(silent.fd));
    EXPECT_TRUE(waitUntil([this] { return connections() == 0; }));
}

// A viewer on its own queue over a real TCP connection, with the real protocol, that keeps talking.
class ChattyViewer {
public:
    ChattyViewer(std::uint16_t port, PairingStore& hostStore) {
        hostStore.add(opening_.publicKey(), "Desk");
        queue_.sync([&] {
            channel_ = test::loopbackViewerChannel(
                port, clock_,
                [this](MessageType type, std::vector<std::uint8_t> payload) { received(type, payload); });
            channel_->onClose = [this](const MessageChannel::Error& error) {
                chatter_.cancel();
                events.add(error ? "closed: " + describe(error) : "closed");
            };
            channel_->start(queue_, [this] { channel_->send(opening_.offerMessage()); });
        });
    }

    ~ChattyViewer() {
        queue_.sync([this] {
            chatter_.cancel();
            channel_.reset();
        });
    }

    // Pings and acknowledgements, a batch every millisecond, until the channel_ closes.
    void chat() {
        queue_.sync([this] {
            chatter_ = queue_.repeating(0.001, 0.001, [this] {
                ByteWriter ack;
                ack.u32(++sent_);
                std::vector<std::uint8_t> batch = makeMessage(MessageType::ping, {});
                const auto second = makeMessage(MessageType::ack, ack.data);
                batch.insert(batch.end(), second.begin(), second.end());
                channel_->send(std::move(batch));
            });
        });
    }

    Events events;

private:
    void received(MessageType type, const std::vector<std::uint8_t>& payload) {
        if (type == MessageType::handshake && !channel_->isEncrypted()) {
            opening_.answer(*channel_, payload, test::ViewerOpening::deskHello());
        } else if (type == MessageType::goodbye) {
            events.add("goodbye " + std::to_string(static_cast<int>(Goodbye::decode(payload).reason)));
        }
    }

    MonotonicClock clock_;
    SerialQueue queue_{"test.viewer"};
    test::ViewerOpening opening_;
    std::shared_ptr<MessageChannel> channel_;
    Cancellable chatter_;
    std::uint32_t sent_ = 0;
};

TEST_F(ServerOnSockets, AGoodbyeArrivesIntactWhileTheViewerKeepsSendingPingsAndAcks) {
    ChattyViewer viewer(boundPort, *store);
    ASSERT_TRUE(waitUntil([this] {
        bool streaming = false;
        core.sync([&] { streaming = server->hasStreamingPeer(); });
        return streaming;
    }));
    viewer.chat();
    ASSERT_TRUE(waitUntil([this] { return acks >= 50; }));

    Events done;
    core.sync([&] { server->sayGoodbye(Goodbye::Reason::quitting, [&done] { done.add("done"); }); });
    ASSERT_TRUE(done.waitForCount(1));
    // The goodbye opened and was read in full, then the host's orderly end: no reset lost it.
    ASSERT_TRUE(viewer.events.waitForCount(2));
    EXPECT_EQ(viewer.events.all(), (std::vector<std::string>{"goodbye 3", "closed"}));
    EXPECT_TRUE(waitUntil([this] { return connections() == 0; }));
}

} // namespace
} // namespace kestrova

#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/Goodbye.h"
#include "core/messages/MessageHeader.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dnssd/NetworkConnections.h"
#include "os/net/TcpListener.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/support/LogCapture.h"
#include "tests/viewer/client/ClientHarness.h"
#include "tests/viewer/client/HostHandshake.h"
#include "tests/viewer/client/IdleDelegate.h"
#include "tests/viewer/client/LoopbackClient.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

// The client against hosts that try to make it hold what it should not: connections, decoded frames, time.

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using test::ClientHarness;
using test::ScriptedCursorEnd;
using test::ScriptedHost;

// A frame (BC7) or refine (exact) of the grid's first `tiles` tiles, stored raw.
std::vector<std::uint8_t> picturePayload(std::uint32_t id, std::uint32_t tiles, TileFormat format) {
    const std::int64_t chunks = FrameCodec::chunkCount(tiles, format);
    ByteWriter writer;
    writer.u32(id);
    writer.u32(tiles);
    writer.u32(static_cast<std::uint32_t>(chunks));
    for (std::uint32_t tile = 0; tile < tiles; ++tile) {
        writer.u32(tile);
    }
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        writer.u32(static_cast<std::uint32_t>(FrameCodec::rawChunkSize(chunk, tiles, format)));
    }
    writer.bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(tiles) * format.bytes, 0x5A));
    return writer.data;
}

// The renderer's part, played by the test: decoded frames wait until draw() takes them all, hands their
// buffers back and acknowledges them, as a draw pass does.
class DrawingDelegate final : public test::IdleDelegate {
public:
    using IdleDelegate::clientReceived;
    void clientState(const ClientState& state) override { states.push_back(state); }
    void clientReceived(DecodedFrame frame) override {
        waiting.push_back(std::move(frame));
        ++received;
        mostWaiting = std::max(mostWaiting, waiting.size());
    }

    void draw(VessaClient& client) {
        std::vector<std::uint32_t> ids;
        for (DecodedFrame& frame : waiting) {
            ids.push_back(frame.id);
            (frame.buffer->exact ? client.exactPool() : client.pool()).give(std::move(frame.buffer));
        }
        waiting.clear();
        client.acknowledge(std::move(ids));
    }

    std::vector<ClientState> states;
    std::vector<DecodedFrame> waiting;
    std::size_t mostWaiting = 0;
    std::size_t received = 0;
};

// A trusted scripted host whose viewer end of the main connection the test can look at.
struct FloodSession {
    FloodSession() {
        harness.store->add(host.publicKey(), "Studio");
        harness.makeConnection = [this](const NetworkTarget& target,
                                        const TcpParameters&) -> std::shared_ptr<Connection> {
            const auto* endpoint = std::get_if<Endpoint>(&target);
            if (endpoint && endpoint->host == "memory") {
                return cursor.accept(*host.keys);
            }
            auto made = host.accept();
            viewerEnd = std::dynamic_pointer_cast<MemoryConnection>(made);
            return made;
        };
        harness.client->setDelegate(renderer);
    }

    ClientHarness harness{ClientOptions{std::string("Studio"), Vessa::defaultPort}};
    ScriptedHost host{harness.server.queue, harness.server.clock};
    ScriptedCursorEnd cursor{harness.server.queue, harness.server.clock};
    std::shared_ptr<MemoryConnection> viewerEnd;
    std::shared_ptr<DrawingDelegate> renderer = std::make_shared<DrawingDelegate>();
};

struct FloodCase {
    const char* name;
    MessageType kind;
    TileFormat format;
    std::uint32_t count;
    // Waiting for the renderer when the client stops reading: more than the allowed frames, or fewer
    // whose bytes pass the limit.
    std::size_t waitingAtTheHold;
};

// A host that does not wait for acknowledgements (and reads none) sends a thousand pictures at once: the
// client stops reading while a few wait for the renderer, each draw lets a few more in, and the rest
// waits in the network.
TEST(HostileHost, AThousandUnpacedPicturesNeverPileUpBeforeTheRenderer) {
    const FloodCase cases[] = {
        // 256 × 256: 16 tiles; a frame's buffer is the whole grid in BC7 (64 KiB), a refine of every tile
        // is a whole picture of exact tiles (256 KiB), and two of those are the byte limit.
        {"frames", MessageType::frame, TileFormat::bc7, 1000, VessaClient::maxUndrawnFrames + 1},
        {"refines", MessageType::refine, TileFormat::bgra, 250, VessaClient::maxUndrawnPictures + 1},
    };
    for (const FloodCase& flood : cases) {
        SCOPED_TRACE(flood.name);
        FloodSession session;
        session.harness.start();
        session.host.send(MessageType::config, StreamConfig{256, 256, 7, StreamColour::displayP3}.encoded());
        const std::vector<std::uint8_t> picture = picturePayload(0, 16, flood.format);
        const std::uint32_t count = flood.count;
        for (std::uint32_t id = 1; id <= count; ++id) {
            std::vector<std::uint8_t> payload = picture;
            ByteWriter idField;
            idField.u32(id);
            std::copy(idField.data.begin(), idField.data.end(), payload.begin());
            session.host.send(flood.kind, payload);
        }
        session.harness.run();
        EXPECT_EQ(session.renderer->waiting.size(), flood.waitingAtTheHold);
        const std::size_t messageSize = picture.size() + Vessa::headerSize + RecordCipher::tagSize;
        EXPECT_GE(session.viewerEnd->unreadByteCount(), (count - flood.waitingAtTheHold - 1) * messageSize)
            << "the rest waits in the network";

        std::size_t passes = 0;
        while (session.renderer->received < count && passes < 2 * count) {
            session.renderer->draw(*session.harness.client);
            session.harness.run();
            ++passes;
        }
        session.renderer->draw(*session.harness.client);
        session.harness.run();
        EXPECT_EQ(session.renderer->received, count);
        EXPECT_EQ(session.renderer->mostWaiting, flood.waitingAtTheHold);
        EXPECT_EQ(session.host.count(MessageType::ack), count);
        EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
    }
}

struct HoldEndCase {
    const char* name;
    MessageType kind;
    TileFormat format;
    std::uint32_t count;
    // The client held its reading, and so drops its idle buffers and gives memory back once it has read
    // unheld for a while.
    bool held;
};

// What a flood made the pools keep is dropped when the hold it caused has ended, before memory is handed
// back to the system: buffers still in a pool could not go back. Steady streaming that never held keeps
// its buffers for reuse and gives nothing back.
TEST(HostileHost, WhenAHoldEndsThePoolsAreEmptiedBeforeMemoryIsGivenBack) {
    const HoldEndCase cases[] = {
        {"a flood of frames", MessageType::frame, TileFormat::bc7, 8, true},
        {"a flood of refines", MessageType::refine, TileFormat::bgra, 8, true},
        {"frames that never made it hold", MessageType::frame, TileFormat::bc7, 2, false},
    };
    for (const HoldEndCase& flood : cases) {
        SCOPED_TRACE(flood.name);
        FloodSession session;
        session.harness.start();
        session.host.send(MessageType::config, StreamConfig{256, 256, 7, StreamColour::displayP3}.encoded());
        for (std::uint32_t id = 1; id <= flood.count; ++id) {
            session.host.send(flood.kind, picturePayload(id, 16, flood.format));
        }
        session.harness.run();
        std::vector<std::weak_ptr<TileBuffer>> watched;
        for (int pass = 0; pass < 8 && session.renderer->received < flood.count; ++pass) {
            for (const DecodedFrame& frame : session.renderer->waiting) {
                watched.push_back(frame.buffer);
            }
            session.renderer->draw(*session.harness.client);
            session.harness.run();
        }
        for (const DecodedFrame& frame : session.renderer->waiting) {
            watched.push_back(frame.buffer);
        }
        session.renderer->draw(*session.harness.client);
        session.harness.run();
        ASSERT_EQ(session.renderer->received, flood.count);
        const auto allDropped = [&watched] {
            return std::ranges::all_of(watched, [](const auto& buffer) { return buffer.expired(); });
        };
        ASSERT_FALSE(allDropped()) << "the pool keeps what came back while streaming";
        std::vector<bool> emptiedAtGiveBack;
        session.harness.onGiveBackMemory = [&] { emptiedAtGiveBack.push_back(allDropped()); };

        session.harness.advance(2.5);
        EXPECT_EQ(emptiedAtGiveBack, flood.held ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(allDropped(), flood.held);
        EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
    }
}

// Frames on both channels: the one whose message was under way when the other made the client hold is kept
// by its channel, not decoded, so no more frames wait than over one channel.
TEST(HostileHost, FramesOnBothChannelsWaitNoMoreThanOverOne) {
    FloodSession session;
    session.harness.start();
    session.host.send(MessageType::config, StreamConfig{256, 256, 7, StreamColour::displayP3}.encoded());
    session.harness.run();
    for (std::uint32_t id = 1; id <= 8; ++id) {
        session.cursor.channel->send(makeMessage(MessageType::frame, picturePayload(id, 1, TileFormat::bc7)));
        session.host.send(MessageType::frame, picturePayload(100 + id, 1, TileFormat::bc7));
    }
    session.harness.run();
    EXPECT_EQ(session.renderer->waiting.size(), VessaClient::maxUndrawnFrames + 1);
    for (int pass = 0; pass < 16; ++pass) {
        session.renderer->draw(*session.harness.client);
        session.harness.run();
    }
    EXPECT_EQ(session.renderer->received, 16U);
    EXPECT_EQ(session.renderer->mostWaiting, VessaClient::maxUndrawnFrames + 1);
}

// While the client holds its reading, the host's pings wait in the network too: that silence is the
// viewer's own and never counts against the host. A renderer that catches up lets them through.
TEST(HostileHost, AHeldReadingIsNotTheHostsSilence) {
    FloodSession session;
    session.harness.start();
    session.host.send(MessageType::ping, {});
    session.host.send(MessageType::config, StreamConfig{512, 512, 7, StreamColour::displayP3}.encoded());
    for (std::uint32_t id = 1; id <= 8; ++id) {
        session.host.send(MessageType::frame, picturePayload(id, 64, TileFormat::bc7));
        session.host.send(MessageType::ping, {});
    }
    session.harness.run();
    session.harness.advance(10);
    EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
    session.renderer->draw(*session.harness.client);
    session.harness.run();
    session.renderer->draw(*session.harness.client);
    session.harness.run();
    EXPECT_EQ(session.renderer->received, 8U);
    session.harness.advance(4);
    EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
    session.harness.advance(1.5);
    EXPECT_EQ(session.renderer->states.back(), ClientState::lost("Studio", "The host stopped responding"));
}

// A goodbye makes the renderer drop what waits, unacknowledged: reading goes on at once.
TEST(HostileHost, AGoodbyeReleasesAHeldReading) {
    FloodSession session;
    session.harness.start();
    session.host.send(MessageType::config, StreamConfig{512, 512, 7, StreamColour::displayP3}.encoded());
    for (std::uint32_t id = 1; id <= 4; ++id) {
        session.host.send(MessageType::frame, picturePayload(id, 64, TileFormat::bc7));
    }
    session.host.send(MessageType::config, StreamConfig{512, 512, 8, StreamColour::displayP3}.encoded());
    session.host.send(MessageType::frame, picturePayload(5, 64, TileFormat::bc7));
    session.harness.run();
    ASSERT_EQ(session.renderer->received, VessaClient::maxUndrawnFrames + 1);
    // Sent over the cursor channel, which the client holds as well: the goodbye waits for a draw.
    session.cursor.channel->send(Goodbye{Goodbye::Reason::paused}.message());
    session.harness.run();
    EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
    session.renderer->draw(*session.harness.client);
    session.harness.run();
    // The renderer stand-in drops nothing on the stopped state, but the client forgets what waited: what
    // came after the goodbye is read.
    EXPECT_EQ(session.renderer->received, 5U);
    EXPECT_EQ(session.renderer->states.back(), ClientState::streaming("Studio", "This Mac"));
}

struct SilenceCase {
    const char* name;
    bool trusted;
    bool pings;
    bool lost;
};

// A host that completes the handshake and then says nothing is held to the liveness limit unless the
// viewer trusts it; a host that pings while the pairing goes on is kept.
TEST(HostileHost, AnUntrustedSilentHostIsDroppedAtTheLivenessLimit) {
    const SilenceCase cases[] = {
        {"untrusted, silent", false, false, true},
        {"untrusted, pinging", false, true, false},
        {"trusted, silent", true, false, false},
    };
    for (const SilenceCase& silence : cases) {
        SCOPED_TRACE(silence.name);
        ClientHarness harness(ClientOptions{std::string("Studio"), Vessa::defaultPort});
        ScriptedHost host(harness.server.queue, harness.server.clock);
        ScriptedCursorEnd cursor(harness.server.queue, harness.server.clock);
        if (silence.trusted) {
            harness.store->add(host.publicKey(), "Studio");
        } else {
            host.knowsViewer = false;
        }
        harness.useScriptedHost(host, cursor);
        harness.start();
        ASSERT_TRUE(host.keys) << "the handshake is done";
        for (int second = 0; second < 4; ++second) {
            if (silence.pings) {
                host.send(MessageType::ping, {});
            }
            harness.advance(1);
        }
        EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U) << "the limit has not passed";
        harness.advance(1.5);
        if (silence.lost) {
            EXPECT_EQ(harness.delegate->lastState(),
                      ClientState::lost("Studio", "The host stopped responding"));
            EXPECT_TRUE(host.closed);
            continue;
        }
        for (int second = 0; second < 10; ++second) {
            if (silence.pings) {
                host.send(MessageType::ping, {});
            }
            harness.advance(1);
        }
        EXPECT_EQ(harness.delegate->count<ClientState::Lost>(), 0U);
        EXPECT_FALSE(host.closed);
    }
}

// In memory: every cursor channel a new configuration replaces while it is in the middle of a message is
// closed (its host end reads the end) and gone (nothing holds its connection).
TEST(HostileHost, ACursorChannelReplacedInTheMiddleOfAMessageIsClosedAndGone) {
    ClientHarness harness(ClientOptions{std::string("Studio"), Vessa::defaultPort});
    ScriptedHost host(harness.server.queue, harness.server.clock);
    harness.store->add(host.publicKey(), "Studio");
    struct CursorEnd {
        std::shared_ptr<MemoryConnection> host;
        std::weak_ptr<MemoryConnection> viewer;
        bool ended = false;
    };
    std::vector<std::shared_ptr<CursorEnd>> ends;
    // Each replaced one is closed by the viewer; the host closes its end then too.
    harness.makeConnection = [&](const NetworkTarget& target,
                                 const TcpParameters&) -> std::shared_ptr<Connection> {
        const auto* endpoint = std::get_if<Endpoint>(&target);
        if (!endpoint || endpoint->host != "memory") {
            return host.accept();
        }
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        auto end = std::make_shared<CursorEnd>(CursorEnd{hostEnd, viewerEnd});
        hostEnd->start(harness.server.queue);
        // A sealed cursor message announced at 100 bytes, and 10 of them.
        std::vector<std::uint8_t> partial{0x06, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
        partial.resize(partial.size() + 10, 0xEE);
        hostEnd->send(std::move(partial), {});
        hostEnd->receive(1 << 16,
                         [weak = std::weak_ptr<CursorEnd>(end)](std::vector<std::uint8_t>, bool endOfStream,
                                                                std::optional<NetworkError>) {
                             if (const auto held = weak.lock(); held && endOfStream) {
                                 held->ended = true;
                                 held->host->cancel();
                             }
                         });
        ends.push_back(end);
        return viewerEnd;
    };
    harness.start();
    constexpr int replacements = 300;
    for (int round = 0; round <= replacements; ++round) {
        host.send(MessageType::config,
                  StreamConfig{640, 480, static_cast<std::uint32_t>(round), StreamColour::native}.encoded());
        harness.run();
    }
    ASSERT_EQ(ends.size(), static_cast<std::size_t>(replacements + 1));
    for (std::size_t index = 0; index + 1 < ends.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(ends[index]->ended);
        // (The harness keeps every connection it made, to look at; the channel and its reading are gone.)
        EXPECT_EQ(ends[index]->viewer.lock()->state(), Connection::State::cancelled);
    }
    EXPECT_FALSE(ends.back()->ended) << "the current cursor channel stays";
    EXPECT_EQ(ends.back()->viewer.lock()->state(), Connection::State::ready);
}

std::size_t openDescriptors() {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                  std::filesystem::directory_iterator()));
}

// A host on loopback, played by the test on a queue of its own: it answers the viewer's offer as a host
// that knows it and sends a configuration for the hello; on each cursor connection it announces a sealed
// message of 100 bytes and sends 10 of them, then replaces the channel with a new configuration, until it
// has done so `rounds` times. It keeps its end of each cursor connection until the viewer closes its own.
class CursorChurnHost {
public:
    CursorChurnHost(SerialQueue& queue, Clock& clock, int rounds)
        : queue_(queue), clock_(clock), rounds_(rounds),
          listener_(std::make_unique<TcpListener>(0, MessageChannel::tcpParameters(),
                                                  TcpListener::Scope::loopback)) {
        listener_->onNewConnection = [this](std::shared_ptr<Connection> connection) { accepted(connection); };
        queue_.sync([this] { listener_->start(queue_); });
    }

    ~CursorChurnHost() {
        queue_.sync([this] {
            listener_->cancel();
            listener_.reset();
            if (main_) {
                main_->close();
                main_.reset();
            }
            for (const auto& connection : cursors_) {
                connection->cancel();
            }
            cursors_.clear();
        });
    }

    std::uint16_t port() const { return port_; }
    std::vector<std::uint8_t> publicKey() const {
        return {identity_.publicKey().begin(), identity_.publicKey().end()};
    }

    // The first configuration made the first cursor channel: replace it, and each next one, in turn.
    void churn() {
        queue_.async([this] {
            churning = true;
            ++replaced;
            sendConfig();
        });
    }

    std::atomic<int> cursorsAccepted{0};
    std::atomic<int> replaced{0};
    std::atomic<int> ended{0};

private:
    void accepted(const std::shared_ptr<Connection>& connection) {
        if (!main_) {
            main_ = MessageChannel::make(connection, clock_);
            main_->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
                if (type == MessageType::handshake && !keys_) {
                    keys_ = test::answerHandshake(*main_, identity_, Handshake::Offer::decode(payload));
                } else if (type == MessageType::hello) {
                    sendConfig();
                }
            };
            main_->start(queue_);
            return;
        }
        cursors_.push_back(connection);
        ++cursorsAccepted;
        connection->start(queue_);
        std::vector<std::uint8_t> partial{0x06, 0x01, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00};
        partial.resize(partial.size() + 10, 0xEE);
        connection->send(std::move(partial), {});
        // What the viewer sends on it (its opening and a ping) is read until it ends its side; then this
        // side goes too.
        const std::weak_ptr<Connection> weak = connection;
        connection->receive(1 << 16, [this, weak](std::vector<std::uint8_t>, bool endOfStream,
                                                  std::optional<NetworkError> error) {
            if (endOfStream || error) {
                ++ended;
                if (const auto held = weak.lock()) {
                    held->cancel();
                    std::erase(cursors_, held);
                }
            }
        });
        if (churning && replaced < rounds_) {
            // Time for the viewer to read the header, so that the payload read is under way when the
            // channel is replaced; nothing is measured.
            queue_.asyncAfter(0.02, [this] {
                ++replaced;
                sendConfig();
            });
        }
    }

    void sendConfig() {
        ++token_;
        main_->send(
            makeMessage(MessageType::config, StreamConfig{640, 480, token_, StreamColour::native}.encoded()));
    }

    SerialQueue& queue_;
    Clock& clock_;
    const int rounds_;
    X25519PrivateKey identity_ = X25519PrivateKey::generate();
    std::unique_ptr<TcpListener> listener_;
    const std::uint16_t port_ = listener_->port();
    std::shared_ptr<MessageChannel> main_;
    std::optional<Handshake::SessionKeys> keys_;
    std::vector<std::shared_ptr<Connection>> cursors_;
    std::uint32_t token_ = 0;
    bool churning = false;
};

// Over loopback: 300 cursor channels replaced in the middle of a message leave the viewer's descriptors
// where they were.
TEST(HostileHost, ThreeHundredCursorChannelsReplacedMidMessageLeaveTheDescriptorsWhereTheyWere) {
    test::LogCapture log;
    test::TempFolder folder;
    Settings viewerSettings{folder / "viewer.json", Arguments(), [](std::string_view) {}};
    auto store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true,
                                                viewerSettings, "pairedHosts");
    MonotonicClock clock;
    SerialQueue hostQueue{"test.host"};
    SerialQueue net{VessaClient::queueName};
    constexpr int replacements = 300;
    CursorChurnHost host(hostQueue, clock, replacements);
    store->add(host.publicKey(), "Studio");

    test::LoopbackClient viewer(net, clock, host.port(), store, 1);
    // Streaming, with its first cursor channel: both ends of both connections are open.
    ASSERT_TRUE(test::waitUntil([&] { return host.cursorsAccepted == 1; }, 30s));
    std::this_thread::sleep_for(200ms);
    const std::size_t before = openDescriptors();
    host.churn();
    EXPECT_TRUE(test::waitUntil([&] { return host.replaced == replacements; }, 120s));
    EXPECT_TRUE(test::waitUntil([&] { return host.ended >= replacements; }, 60s))
        << host.ended << " of " << replacements << " replaced cursor channels were closed";
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors() <= before; }, 30s))
        << openDescriptors() - before << " descriptors more than before";
    net.sync([&] {
        viewer.client->stop();
        viewer.client.reset();
    });
}

} // namespace
} // namespace kestrova

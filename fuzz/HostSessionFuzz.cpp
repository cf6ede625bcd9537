// Whole sessions on the host: scripted viewers (up to four at once, each over an in-memory connection with
// the real protocol) against the real server with the frame pipeline wired to it as the controller wires
// it, on one manual queue and a virtual clock. The input is a script: a first byte of settings, then
// steps of four bytes [step, viewer, a, b], where a step that sends a message of the fuzzer's own takes its
// payload from the bytes that follow (length a | b << 8).
//
// Checked after every step: what the host holds for the network stays within its bounds however the
// viewers read, and no connection the server let go lives on; after the script, with the server and the
// pipeline gone, no connection is left at all.
#include "core/crypto/CursorHello.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/Hello.h"
#include "core/messages/MessageHeader.h"
#include "core/pairing/PairingStore.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"
#include "host/session/StreamPipeline.h"
#include "host/session/VessaServer.h"
#include "os/dispatch/ThreadPool.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeComputerName.h"
#include "tests/fakes/FakeFrameEncoder.h"
#include "tests/fakes/FakeListener.h"
#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/HeldConnection.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/ViewerOpening.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::fuzz {
namespace {

constexpr std::size_t maxViewers = 4;
// Viewers describe screens of this size at most, so that a script runs in moments.
constexpr std::uint32_t maxSide = 512;
constexpr std::size_t updateSize = 64 * 1024;

std::size_t pictureBytes(std::uint32_t width, std::uint32_t height) {
    return std::size_t{(width + 63) / 64} * ((height + 63) / 64) * (Vessa::tileBytes + 8);
}

// The most the host may hold for the network at once: every connection its base allowance, the
// streaming one a few of the largest pictures a viewer here describes, and the one update on its way.
const std::size_t queueBound =
    VessaServer::maxConnections * VessaServer::backlogBaseBytes +
    VessaServer::maxConnections * VessaServer::picturesQueued * pictureBytes(maxSide, maxSide) + updateSize +
    64;

// What lives for the whole run: the pairing store (a settings file of its own), the packer's pool and the
// network interfaces the server sees.
struct Process {
    Process() {
        // The viewers' connections are on loopback ("lo"), whose kind names the link in statistics lines.
        sysfs.add("lo", 772, 1);
        settings = std::make_unique<Settings>(scratchFile({}, "host-session.json"), Arguments(),
                                              [](std::string_view) {});
        store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), false,
                                               *settings, "pairedViewers");
        store->add(std::vector<std::uint8_t>(known.publicKey().begin(), known.publicKey().end()), "Known");
    }

    std::unique_ptr<Settings> settings;
    std::shared_ptr<PairingStore> store;
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(1);
    test::FakeSysfs sysfs;
    // The viewer identity the host knows.
    X25519PrivateKey known = X25519PrivateKey::generate();
};

Process& process() {
    static Process shared;
    return shared;
}

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool more(std::size_t count) const { return size_ - at_ >= count; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + count);
        at_ += count;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Viewer {
    std::shared_ptr<MessageChannel> channel;
    std::shared_ptr<test::HeldConnection> hostEnd; // until the server has it
    std::weak_ptr<test::HeldConnection> watch;
    test::ViewerOpening opening;
    std::optional<Handshake::SessionKeys> keys;
    bool closed = false;

    explicit Viewer(X25519PrivateKey identity) : opening(std::move(identity)) {}
};

class Session {
public:
    explicit Session(std::uint8_t settings) {
        VessaServer::Environment environment;
        environment.makeListener = [this](std::uint16_t port, const TcpParameters& parameters,
                                          const std::optional<Listener::Service>& service) {
            auto made = std::make_unique<test::FakeListener>();
            made->port = port;
            made->parameters = parameters;
            made->service = service;
            listener_ = made.get();
            return made;
        };
        environment.computerName = std::make_shared<test::FakeComputerName>("Studio");
        environment.clock = &clock_;
        environment.crypto = &systemCrypto();
        // Fixed, so that what an input does never depends on the interfaces and routes of the machine.
        environment.interfaces = InterfaceFacts(process().sysfs.net());
        environment.ownNetworks = [] { return std::vector<std::string>{"fd00:1::10/64", "fe80::10/64"}; };
        server_ = VessaServer::make(queue_, process().store, 47810, false, std::move(environment));
        if ((settings & 1) != 0) {
            server_->setViewerUpdate(ViewerUpdate{500, std::vector<std::uint8_t>(updateSize - 4, 0x5A)});
        }

        StreamPipeline::Parts parts;
        parts.core = &queue_;
        parts.main = &queue_;
        parts.clock = &clock_;
        parts.encoder = std::make_shared<test::FakeFrameEncoder>();
        parts.packer = std::make_shared<FramePacker>(*process().pool);
        parts.target = server_;
        pipeline_ = StreamPipeline::make(parts, StreamPipeline::Settings{0.4, 8, (settings & 2) != 0});
        pipeline_->setCompression((settings & 4) != 0);
        pipeline_->setViewerWantsStudio(true);

        // As the controller wires them, without a display: the stream is the viewer's size.
        server_->onHello = [this](const Hello& hello) {
            width_ = static_cast<int>(std::clamp<std::uint32_t>(hello.pixelWidth, 1, maxSide));
            height_ = static_cast<int>(std::clamp<std::uint32_t>(hello.pixelHeight, 1, maxSide));
            pipeline_->resetInFlight();
            pipeline_->beginStreaming(server_->token(), width_, height_, true, StreamColour::displayP3);
        };
        server_->onAck = [this](std::uint32_t id) { pipeline_->frameAcknowledged(id); };
        server_->onDisconnect = [this] { pipeline_->resetInFlight(); };
        server_->onPairingRequest = [this](const VessaServer::PairingRequest& request) {
            lastRequest_ = request.id;
        };
        server_->start();
        queue_.runDue();
    }

    void step(Reader& input) {
        const std::uint8_t kind = input.byte() % 16;
        const std::size_t index = input.byte() % maxViewers;
        const std::uint8_t a = input.byte();
        const std::uint8_t b = input.byte();
        Viewer* viewer = viewers_[index].get();
        switch (kind) {
        case 0:
            connect(index, (a & 1) != 0);
            break;
        case 1:
            if (viewer) {
                viewer->channel->send(viewer->opening.offerMessage());
            }
            break;
        case 2:
            if (viewer) {
                viewer->channel->send(makeMessage(MessageType::handshake, std::vector<std::uint8_t>{a}));
            }
            break;
        case 3:
            if (viewer) {
                viewer->channel->send(makeMessage(MessageType::hello, hello(a, b).encoded()));
            }
            break;
        case 4:
            if (viewer) {
                const std::vector<std::uint8_t> payload = input.bytes(std::size_t{a} | (std::size_t{b} << 8));
                viewer->channel->send(
                    makeMessage(static_cast<MessageType>(1 + (payload.size() + a) % 21), payload));
            }
            break;
        case 5:
            if (viewer) {
                const PairingCode::Nonce nonce = PairingCode::randomNonce();
                viewer->channel->send(makeMessage(MessageType::pairNonce,
                                                  std::vector<std::uint8_t>(nonce.begin(), nonce.end())));
            }
            break;
        case 6:
            server_->answerPairing((a & 0x80) != 0 ? a & 0x7F : lastRequest_, (b & 1) != 0);
            if ((b & 1) != 0) {
                pairedSomeone_ = true;
            }
            break;
        case 7:
            queue_.advance(a * 0.05 + b * 1.0);
            break;
        case 8:
            if (const auto end = viewer ? viewer->watch.lock() : nullptr) {
                readOrStop(*end, (a & 1) != 0);
            }
            break;
        case 9:
            if (viewer) {
                ByteWriter writer;
                writer.u32((a & 1) != 0 ? pipeline_->lastFrameId() - b : (std::uint32_t{a} << 8 | b));
                viewer->channel->send(makeMessage(MessageType::ack, writer.data));
            }
            break;
        case 10:
            if (pipeline_->isStreaming()) {
                pipeline_->frameCaptured(picture(a), std::nullopt, (b & 1) != 0);
            }
            break;
        case 11:
            if (viewer) {
                viewer->channel->close();
            }
            break;
        case 12:
            if ((a & 1) != 0) {
                server_->pause();
            } else {
                server_->resume();
            }
            break;
        case 13:
            if (viewer && (a & 1) != 0) {
                openCursor(index, (b & 1) != 0);
            }
            break;
        case 14:
            server_->sendRealtime(
                makeMessage(MessageType::audio, std::vector<std::uint8_t>(std::size_t{a} * 64, b)));
            break;
        case 15:
            pipeline_->checkAcks();
            break;
        }
        queue_.runDue();
        check();
    }

    // The end of the script: the server and the pipeline go as the controller's end takes them, and with
    // them every connection.
    void finish() {
        queue_.advance(1);
        check();
        pipeline_.reset();
        server_.reset();
        queue_.advance(TcpConnection::closeGrace + 1);
        for (auto& viewer : viewers_) {
            if (viewer) {
                require(viewer->watch.expired(), "a connection outlived the server");
            }
        }
        for (const auto& gone : released_) {
            require(gone.expired(), "a replaced connection outlived the server");
        }
        viewers_ = {};
        queue_.advance(TcpConnection::closeGrace + 1);
        if (pairedSomeone_) {
            process().store->removeAll();
            const auto& key = process().known.publicKey();
            process().store->add(std::vector<std::uint8_t>(key.begin(), key.end()), "Known");
        }
    }

private:
    void connect(std::size_t index, bool known) {
        if (viewers_[index]) {
            released_.push_back(viewers_[index]->watch);
            viewers_[index]->channel->close();
        }
        auto viewer = std::make_unique<Viewer>(known ? process().known : X25519PrivateKey::generate());
        auto [memoryHostEnd, viewerEnd] = MemoryConnection::makePair();
        viewer->hostEnd = std::make_shared<test::HeldConnection>(memoryHostEnd);
        viewer->watch = viewer->hostEnd;
        viewer->channel = MessageChannel::make(viewerEnd, clock_);
        viewer->channel->maxLength = Vessa::maxMessageSize;
        Viewer* raw = viewer.get();
        viewer->channel->onMessage = [raw](MessageType type, std::vector<std::uint8_t> payload) {
            if (type == MessageType::handshake && !raw->keys) {
                try {
                    raw->keys = raw->opening.seal(*raw->channel, Handshake::Offer::decode(payload));
                } catch (const std::exception&) {
                    raw->channel->close();
                }
            }
        };
        viewer->channel->onClose = [raw](const MessageChannel::Error&) { raw->closed = true; };
        viewer->channel->start(queue_);
        std::shared_ptr<Connection> hostEnd = viewer->hostEnd;
        listener_->onNewConnection(hostEnd);
        // From here on only the server holds the host's end.
        viewer->hostEnd.reset();
        viewers_[index] = std::move(viewer);
        heldEnds_[index] = viewers_[index]->watch;
    }

    // Stops confirming the host's sends on this connection, or confirms every one held so far.
    static void readOrStop(test::HeldConnection& end, bool stop) {
        if (stop) {
            end.holding = true;
            return;
        }
        end.holding = false;
        std::vector<Connection::SendCompletion> held = std::move(end.held);
        end.held.clear();
        for (auto& completion : held) {
            if (completion) {
                completion(std::nullopt);
            }
        }
    }

    void openCursor(std::size_t index, bool rightToken) {
        const Viewer& session = *viewers_[index];
        if (!session.keys) {
            return;
        }
        connect((index + 1) % maxViewers, false);
        Viewer& cursor = *viewers_[(index + 1) % maxViewers];
        const CursorHello hello{rightToken ? server_->token() : 7,
                                Handshake::RealtimeSalt{cursorSalt_++, 1, 2}};
        cursor.channel->send(hello.message());
        const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(*session.keys, hello.salt);
        cursor.channel->encrypt(keys.viewerToHost, keys.hostToViewer);
        cursor.keys = session.keys;
        cursor.channel->send(makeMessage(MessageType::ping, {}));
    }

    static Hello hello(std::uint8_t a, std::uint8_t b) {
        Hello made = test::ViewerOpening::deskHello();
        // Screens the host takes: 320 x 240 and up.
        made.pixelWidth = 320 + std::uint32_t{a} % (maxSide - 319);
        made.pixelHeight = 240 + std::uint32_t{b} % (maxSide - 239);
        made.features = ViewerFeatures(static_cast<std::uint8_t>(a ^ b));
        made.features.insert(ViewerFeatures::secure);
        made.viewerBuild = b;
        return made;
    }

    std::shared_ptr<const PixelBuffer> picture(std::uint8_t grey) const {
        auto bytes =
            std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width_) * height_ * 4, grey);
        auto* buffer = new PixelBuffer{width_, height_, static_cast<std::size_t>(width_) * 4, bytes->data()};
        return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
    }

    void check() {
        require(server_->queuedBytes() <= queueBound, "the host queued more than its bound");
        // Every host end still alive belongs to a connection the server holds.
        std::size_t alive = 0;
        for (const auto& end : heldEnds_) {
            alive += end.expired() ? 0 : 1;
        }
        for (const auto& gone : released_) {
            alive += gone.expired() ? 0 : 1;
        }
        require(alive <= server_->connectionCount(), "a connection the server let go lives on");
    }

    VirtualClock clock_{1000};
    ManualQueue queue_{clock_};
    test::FakeListener* listener_ = nullptr;
    std::shared_ptr<VessaServer> server_;
    std::shared_ptr<StreamPipeline> pipeline_;
    std::array<std::unique_ptr<Viewer>, maxViewers> viewers_;
    std::array<std::weak_ptr<test::HeldConnection>, maxViewers> heldEnds_;
    std::vector<std::weak_ptr<test::HeldConnection>> released_;
    int lastRequest_ = 0;
    bool pairedSomeone_ = false;
    int width_ = 64;
    int height_ = 64;
    std::uint8_t cursorSalt_ = 0;
};

} // namespace
} // namespace kestrova::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::Reader input(data, size);
    fuzz::Session session(input.byte());
    for (int steps = 0; steps < 256 && input.more(4); ++steps) {
        session.step(input);
    }
    session.finish();
    return 0;
}

// A whole viewer session against a scripted host: the real session client with its frame decoder, the real
// renderer on a recording device, and the real audio player on a sound output pulled by hand, all on one
// manual queue and virtual time, wired as the viewer application wires them. The input is the host's
// script (see Script below). After every step, no more than the main connection and one cursor channel
// may be open on the viewer's side, and no more than a few decoded frames may wait for the renderer; once
// the client is stopped and released, none of the connections it made may still exist.
#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/MessageHeader.h"
#include "core/platform/Log.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"
#include "os/dispatch/ThreadPool.h"
#include "os/settings/Settings.h"
#include "tests/fakes/FakeInterfaceKinds.h"
#include "tests/fakes/FakeServiceBrowser.h"
#include "tests/fakes/FakeSoundOutput.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/fakes/RecordingDevice.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/support/ViewerOpening.h"
#include "viewer/audio/AudioPlayer.h"
#include "viewer/client/VessaClient.h"
#include "viewer/renderer/Renderer.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kestrova {
namespace {

// The input, read from the front; past its end every read gives 0.
//   byte 0: bit 0 set, the viewer trusts the host (it streams); clear, the host must pair first. Bit 1
//   set, the client is released at the end without being stopped first.
//   then steps, each an op byte (low four bits the op, bit 7 the cursor channel instead of the main one)
//   and its arguments:
//     0 config: width u16, height u16, token u8 (sizes 1…1024)
//     1 frame / 2 refine: id u16, n u8 (n % 24 tiles), n tile indices u8, fill u8
//     3 a message of a kind from `kinds`: kind u8, length u8, payload
//     4 raw bytes as they are: length u8, bytes
//     5 a draw pass
//     6 time passes: tenths of a second u8
//     7 the host closes the channel
//     8 the sound output pulls: frames u8 × 8
//     9 a burst of frames of one tile: count u8 (% 32)
//    10 a message begun and left: announced length u16, then length u8 bytes of it
//     other: a draw pass
class Script {
public:
    explicit Script(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool done() const { return at_ >= bytes_.size(); }
    std::uint8_t u8() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = u8();
        return static_cast<std::uint16_t>(low | (u8() << 8));
    }
    std::vector<std::uint8_t> bytes(std::size_t count) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < count && !done(); ++i) {
            out.push_back(u8());
        }
        return out;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

constexpr MessageType kinds[] = {
    MessageType::ping,        MessageType::cursor,     MessageType::cursorImage, MessageType::audioFormat,
    MessageType::audioVolume, MessageType::audio,      MessageType::goodbye,     MessageType::update,
    MessageType::pairBegin,   MessageType::pairReveal, MessageType::pairResult,  MessageType::handshake,
    MessageType::config,      MessageType::frame,      MessageType::refine,      MessageType::colourProfile,
    MessageType::ack,         MessageType::hello,
};

std::vector<std::uint8_t> picture(std::uint32_t id, const std::vector<std::uint8_t>& tiles, TileFormat format,
                                  std::uint8_t fill) {
    const auto count = static_cast<std::int64_t>(tiles.size());
    const std::int64_t chunks = FrameCodec::chunkCount(count, format);
    ByteWriter writer;
    writer.u32(id);
    writer.u32(static_cast<std::uint32_t>(count));
    writer.u32(static_cast<std::uint32_t>(chunks));
    for (const std::uint8_t tile : tiles) {
        writer.u32(tile);
    }
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        writer.u32(static_cast<std::uint32_t>(FrameCodec::rawChunkSize(chunk, count, format)));
    }
    writer.bytes(std::vector<std::uint8_t>(tiles.size() * static_cast<std::size_t>(format.bytes), fill));
    return writer.data;
}

// The host's ends: the main connection (answering the viewer's offer at once) and every cursor channel,
// each kept until the script closes it or the run ends, as a host that keeps its sockets would.
class ScriptedHost {
public:
    ScriptedHost(Queue& queue, Clock& clock, const X25519PrivateKey& identity, bool knowsViewer)
        : queue_(queue), clock_(clock), identity_(identity), knowsViewer_(knowsViewer) {}

    std::shared_ptr<Connection> acceptMain() {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        if (main_) {
            main_->close();
        }
        keys_.reset();
        main_ = MessageChannel::make(hostEnd, clock_);
        main_->maxLength = Vessa::maxMessageSize;
        const std::weak_ptr<MessageChannel> weak = main_;
        main_->onMessage = [this, weak](MessageType type, std::vector<std::uint8_t> payload) {
            const auto channel = weak.lock();
            if (type != MessageType::handshake || keys_ || !channel) {
                return;
            }
            try {
                const Handshake::Offer offer = Handshake::Offer::decode(payload);
                const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
                keys_ = Handshake::hostKeys(identity_, ephemeral, offer);
                const Handshake::Offer reply{identity_.publicKey(), ephemeral.publicKey(),
                                             knowsViewer_ ? Handshake::knowsPeer : std::uint8_t{0}};
                channel->send(makeMessage(MessageType::handshake, reply.encoded(true)));
                channel->encrypt(keys_->hostToViewer, keys_->viewerToHost);
            } catch (const ProtocolError&) {
            }
        };
        main_->start(queue_);
        return viewerEnd;
    }

    std::shared_ptr<Connection> acceptCursor() {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        auto channel = MessageChannel::make(hostEnd, clock_);
        channel->maxLength = Vessa::maxMessageSize;
        const std::weak_ptr<MessageChannel> weak = channel;
        const std::optional<Handshake::SessionKeys> session = keys_;
        channel->onMessage = [weak, session](MessageType type, std::vector<std::uint8_t> payload) {
            const auto held = weak.lock();
            if (type != MessageType::cursorHello || !held || held->isEncrypted() || !session) {
                return;
            }
            try {
                const CursorHello hello = CursorHello::decode(payload);
                const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(*session, hello.salt);
                held->encrypt(keys.hostToViewer, keys.viewerToHost);
            } catch (const ProtocolError&) {
            }
        };
        channel->start(queue_);
        cursors_.push_back(channel);
        return viewerEnd;
    }

    // The channel a step names: the main one, or the newest cursor channel.
    MessageChannel* channel(bool cursor) {
        if (!cursor) {
            return main_.get();
        }
        return cursors_.empty() ? nullptr : cursors_.back().get();
    }

    void closeAll() {
        if (main_) {
            main_->close();
        }
        for (const auto& cursor : cursors_) {
            cursor->close();
        }
    }

private:
    Queue& queue_;
    Clock& clock_;
    const X25519PrivateKey& identity_;
    const bool knowsViewer_;
    std::shared_ptr<MessageChannel> main_;
    std::optional<Handshake::SessionKeys> keys_;
    std::vector<std::shared_ptr<MessageChannel>> cursors_;
};

// What the viewer application does with the client's reports, minus the window: the renderer and the
// audio player get what they get in the program, and a draw pass runs when the script says so.
class Wiring final : public VessaClientDelegate {
public:
    Wiring(Renderer& renderer, AudioPlayer& audio) : renderer_(renderer), audio_(audio) {}

    void clientState(const ClientState& state) override {
        if (state.is<ClientState::Stopped>()) {
            audio_.stop();
            renderer_.reset();
        }
    }
    void clientConnected(const StreamConfig& config, const std::string&) override {
        renderer_.setPendingConfig(config);
    }
    void clientDisconnected(const std::string&) override {
        audio_.stop();
        renderer_.reset();
    }
    void clientPairing(const std::string&, const std::string&) override {}
    void clientReceived(DecodedFrame frame) override {
        ++waiting;
        renderer_.appendPendingFrame(std::move(frame));
    }
    void clientReceived(const CursorImage& image) override { renderer_.setPendingCursorImage(image); }
    void clientReceivedCursor(const CursorState& cursor) override { renderer_.setCursor(cursor); }
    void clientReceivedAudioFormat(const AudioFormat& format) override { audio_.configure(format); }
    void clientReceivedAudio(const std::vector<std::uint8_t>& samples) override { audio_.enqueue(samples); }
    void clientReceivedVolume(const AudioVolume& volume) override {
        audio_.setTargetGain(volume.muted ? 0.0F : volume.gain);
    }
    void clientReceivedUpdate(std::uint32_t, std::vector<std::uint8_t>) override {}
    void clientStats(const ViewerStats&) override {}
    void clientLog(const std::string&) override {}

    // Decoded frames handed to the renderer whose buffers have not come back.
    std::size_t waiting = 0;

private:
    Renderer& renderer_;
    AudioPlayer& audio_;
};

struct Fixed {
    Fixed() {
        Log::setSink([](std::string_view) {});
        store->add({hostIdentity.publicKey().begin(), hostIdentity.publicKey().end()}, "Studio");
    }

    ThreadPool serial{1};
    Settings settings{fuzz::scratchFile({}, "viewer-session.json"), Arguments(), [](std::string_view) {}};
    X25519PrivateKey hostIdentity = X25519PrivateKey::generate();
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), false, settings, "pairedHosts");
    std::shared_ptr<PairingStore> stranger = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), false, settings, "strangers");
};

void run(std::span<const std::uint8_t> input) {
    static Fixed fixed;
    Script script(input);
    const std::uint8_t flags = script.u8();
    const bool trusted = (flags & 1) != 0;
    const bool stops = (flags & 2) == 0;

    VirtualClock clock;
    ManualQueue queue{clock};
    const auto settle = [&queue] {
        while (queue.runDue() > 0) {
        }
    };
    test::RecordingDevice device;
    Renderer renderer(device, [] {});
    auto* output = new test::FakeSoundOutput;
    AudioPlayer audio{std::unique_ptr<SoundOutput>(output)};
    auto wiring = std::make_shared<Wiring>(renderer, audio);
    ScriptedHost host(queue, clock, fixed.hostIdentity, trusted);
    test::FakeInterfaceKinds interfaces;
    test::FakeBrowsers browsers;

    std::vector<std::weak_ptr<Connection>> made;
    VessaClient::Environment environment;
    environment.clock = &clock;
    environment.crypto = &systemCrypto();
    environment.parallel = &fixed.serial;
    environment.makeConnection = [&](const NetworkTarget& target, const TcpParameters&) {
        const auto* endpoint = std::get_if<Endpoint>(&target);
        auto connection = endpoint && endpoint->host == "memory" ? host.acceptCursor() : host.acceptMain();
        made.push_back(connection);
        return connection;
    };
    environment.makeBrowser = browsers.maker();
    environment.interfaces = &interfaces;
    const Hello hello = test::ViewerOpening::deskHello(ViewerFeatures::heartbeat);
    auto client = VessaClient::make(queue, ClientOptions{std::string("Studio"), Vessa::defaultPort}, hello,
                                    trusted ? fixed.store : fixed.stranger, environment);
    client->setDelegate(wiring);
    const std::weak_ptr<VessaClient> weakClient = client;
    renderer.onPresented = [weakClient](const std::vector<std::uint32_t>& ids) {
        if (const auto live = weakClient.lock(); live && !ids.empty()) {
            live->acknowledge(ids);
        }
    };
    renderer.onRecycle = [weakClient, &wiring](std::shared_ptr<TileBuffer> buffer) {
        --wiring->waiting;
        if (const auto live = weakClient.lock()) {
            (buffer->exact ? live->exactPool() : live->pool()).give(std::move(buffer));
        }
    };
    client->start();
    settle();

    std::uint32_t burstId = 1U << 20;
    for (int steps = 0; !script.done() && steps < 256; ++steps) {
        const std::uint8_t op = script.u8();
        MessageChannel* channel = host.channel((op & 0x80) != 0);
        const auto send = [channel](MessageType type, const std::vector<std::uint8_t>& payload) {
            if (channel != nullptr) {
                channel->send(makeMessage(type, payload));
            }
        };
        switch (op & 0x0F) {
        case 0: {
            const int width = 1 + script.u16() % 1024;
            const int height = 1 + script.u16() % 1024;
            send(MessageType::config,
                 StreamConfig{width, height, script.u8(), StreamColour::native}.encoded());
            break;
        }
        case 1:
        case 2: {
            const std::uint32_t id = script.u16();
            const std::vector<std::uint8_t> tiles = script.bytes(script.u8() % 24);
            const TileFormat format = (op & 0x0F) == 1 ? TileFormat::bc7 : TileFormat::bgra;
            send((op & 0x0F) == 1 ? MessageType::frame : MessageType::refine,
                 picture(id, tiles, format, script.u8()));
            break;
        }
        case 3: {
            const MessageType kind = kinds[script.u8() % std::size(kinds)];
            send(kind, script.bytes(script.u8()));
            break;
        }
        case 4:
            if (channel != nullptr) {
                channel->transmit(MessageBytes(script.bytes(script.u8())));
            }
            break;
        case 6:
            queue.advance(script.u8() / 10.0);
            break;
        case 7:
            if (channel != nullptr) {
                channel->close();
            }
            break;
        case 8:
            if (output->pull) {
                const std::size_t frames = std::size_t{script.u8()} * 8;
                std::vector<float> out(frames * 2);
                output->pull(frames, out.data());
            }
            break;
        case 9: {
            const int count = script.u8() % 32;
            for (int i = 0; i < count; ++i) {
                send(MessageType::frame, picture(burstId++, {0}, TileFormat::bc7, 1));
            }
            break;
        }
        case 10: {
            const std::uint16_t announced = script.u16();
            std::vector<std::uint8_t> begun{
                wireValue(MessageType::cursor),
                std::uint8_t(channel != nullptr && channel->isEncrypted() ? 1 : 0),
                0,
                0,
                static_cast<std::uint8_t>(announced),
                static_cast<std::uint8_t>(announced >> 8),
                0,
                0};
            const std::vector<std::uint8_t> part = script.bytes(script.u8());
            begun.insert(begun.end(), part.begin(), part.end());
            if (channel != nullptr) {
                channel->transmit(MessageBytes(std::move(begun)));
            }
            break;
        }
        default:
            renderer.drawPass();
            break;
        }
        settle();

        std::size_t open = 0;
        for (const auto& weak : made) {
            if (const auto connection = weak.lock();
                connection && connection->state() != Connection::State::cancelled) {
                ++open;
            }
        }
        fuzz::require(open <= 2, "a connection the client dropped is still open");
        fuzz::require(wiring->waiting <= VessaClient::maxUndrawnFrames + 1,
                      "decoded frames pile up before the renderer");
    }

    if (stops) {
        client->stop();
    }
    client.reset();
    settle();
    host.closeAll();
    queue.advance(5);
    settle();
    for (const auto& weak : made) {
        fuzz::require(weak.expired(), "a connection outlived the client");
    }
    renderer.onPresented = nullptr;
    renderer.onRecycle = nullptr;
}

} // namespace
} // namespace kestrova

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kestrova::run(std::span(data, size));
    return 0;
}

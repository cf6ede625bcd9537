// The viewer's session client under a flood on loopback: a host that never reads again once the viewer's
// hello is in sends whole 1920 × 1080 pictures as fast as the network takes them, and the viewer's
// renderer, played by a thread that draws every 16 ms, acknowledges what it took. Reports how many
// decoded frames waited for a draw at most and how far the process's resident memory rose above its
// level before the flood, during it and after the session ended, in pictures of the stream (BC7).
#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "core/pairing/PairingStore.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/net/InterfaceFacts.h"
#include "os/net/TcpConnection.h"
#include "os/net/TcpListener.h"
#include "os/settings/Settings.h"
#include "tests/support/ViewerOpening.h"
#include "tests/viewer/client/HostHandshake.h"
#include "tests/viewer/client/IdleDelegate.h"
#include "viewer/client/VessaClient.h"
#include "viewer/client/VessaClientDelegate.h"
#include "viewer/decoding/TileGrid.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr StreamConfig stream{1920, 1080, 1, StreamColour::native};

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// A whole picture of raw BC7 tiles; the id is patched in per frame.
std::vector<std::uint8_t> wholePicture() {
    const auto tiles = static_cast<std::int64_t>(TileGrid::of(stream).total());
    const std::int64_t chunks = FrameCodec::chunkCount(tiles, TileFormat::bc7);
    ByteWriter writer;
    writer.u32(0);
    writer.u32(static_cast<std::uint32_t>(tiles));
    writer.u32(static_cast<std::uint32_t>(chunks));
    for (std::int64_t tile = 0; tile < tiles; ++tile) {
        writer.u32(static_cast<std::uint32_t>(tile));
    }
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        writer.u32(static_cast<std::uint32_t>(FrameCodec::rawChunkSize(chunk, tiles, TileFormat::bc7)));
    }
    writer.bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(tiles) * TileFormat::bc7.bytes, 0x5A));
    return writer.data;
}

// The host: answers the offer as one that knows the viewer, and once the hello is in reads nothing more
// and sends `count` frames, each as soon as the network took the one before.
class FloodHost {
public:
    FloodHost(SerialQueue& queue, Clock& clock, std::uint32_t count)
        : queue_(queue), clock_(clock), count_(count),
          picture_(makeMessage(MessageType::frame, wholePicture())) {
        queue_.sync([this] {
            listener_ = std::make_unique<TcpListener>(0, MessageChannel::tcpParameters(),
                                                      TcpListener::Scope::loopback);
            listener_->onNewConnection = [this](std::shared_ptr<Connection> connection) {
                accepted(connection);
            };
            listener_->start(queue_);
            port = listener_->port();
        });
    }
    ~FloodHost() {
        queue_.sync([this] {
            listener_.reset();
            if (main_) {
                main_->close();
            }
            for (const auto& connection : cursors_) {
                connection->cancel();
            }
            cursors_.clear();
        });
    }

    std::vector<std::uint8_t> publicKey() const {
        return {identity_.publicKey().begin(), identity_.publicKey().end()};
    }

    std::atomic<std::uint16_t> port{0};

private:
    void accepted(const std::shared_ptr<Connection>& connection) {
        if (main_) {
            // The cursor channel: held open, never read.
            cursors_.push_back(connection);
            connection->start(queue_);
            return;
        }
        main_ = MessageChannel::make(connection, clock_);
        main_->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            if (type == MessageType::handshake && !keys_) {
                keys_ = test::answerHandshake(*main_, identity_, Handshake::Offer::decode(payload));
            } else if (type == MessageType::hello) {
                main_->pauseReading();
                main_->send(makeMessage(MessageType::config, stream.encoded()));
                sendNext();
            }
        };
        main_->start(queue_);
    }

    void sendNext() {
        if (sent_ == count_ || !main_) {
            return;
        }
        ++sent_;
        MessageBytes message(picture_);
        for (int byte = 0; byte < 4; ++byte) {
            message.data()[Vessa::headerSize + byte] = static_cast<std::uint8_t>(sent_ >> (8 * byte));
        }
        main_->send(std::move(message), [this] { sendNext(); });
    }

    SerialQueue& queue_;
    Clock& clock_;
    const std::uint32_t count_;
    const std::vector<std::uint8_t> picture_;
    X25519PrivateKey identity_ = X25519PrivateKey::generate();
    std::unique_ptr<TcpListener> listener_;
    std::shared_ptr<MessageChannel> main_;
    std::optional<Handshake::SessionKeys> keys_;
    std::vector<std::shared_ptr<Connection>> cursors_;
    std::uint32_t sent_ = 0;
};

// The renderer's part: frames wait under a lock until the drawing thread takes them.
class DrawnDelegate final : public test::IdleDelegate {
public:
    using IdleDelegate::clientReceived;
    void clientDisconnected(const std::string&) override {
        const std::lock_guard guard(lock_);
        waiting_.clear();
    }
    void clientReceived(DecodedFrame frame) override {
        const std::lock_guard guard(lock_);
        waiting_.push_back(std::move(frame));
        ++received;
        mostWaiting = std::max(mostWaiting, waiting_.size());
    }

    void draw(VessaClient& client) {
        std::vector<DecodedFrame> frames;
        {
            const std::lock_guard guard(lock_);
            frames.swap(waiting_);
        }
        std::vector<std::uint32_t> ids;
        for (DecodedFrame& frame : frames) {
            ids.push_back(frame.id);
            (frame.buffer->exact ? client.exactPool() : client.pool()).give(std::move(frame.buffer));
        }
        client.acknowledge(std::move(ids));
    }

    std::atomic<std::size_t> received{0};
    std::size_t mostWaiting = 0; // under lock_

    std::mutex lock_;

private:
    std::vector<DecodedFrame> waiting_;
};

void BM_ViewerFlood(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    Log::setSink([](std::string_view) {});
    const std::filesystem::path settingsFile = std::filesystem::temp_directory_path() /
                                               ("kestrova-flood-bench-" + std::to_string(getpid()) + ".json");
    Settings settings{settingsFile, Arguments(), [](std::string_view) {}};
    MonotonicClock clock;
    ThreadPool decoders{ThreadPool::defaultThreadCount()};
    InterfaceFacts interfaces;
    const double picture = static_cast<double>(TileGrid::of(stream).total()) * TileFormat::bc7.bytes;

    for (auto _ : state) {
        SerialQueue hostQueue{"bench.host"};
        SerialQueue net{VessaClient::queueName};
        FloodHost host(hostQueue, clock, count);
        auto store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), false,
                                                    settings, "pairedHosts");
        store->add(host.publicKey(), "Flood");
        VessaClient::Environment environment;
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        environment.parallel = &decoders;
        environment.makeConnection = [](const NetworkTarget& target, const TcpParameters& parameters) {
            return std::make_shared<TcpConnection>(std::get<Endpoint>(target), parameters);
        };
        environment.makeBrowser = [](const std::string&,
                                     const TcpParameters&) -> std::shared_ptr<ServiceBrowser> {
            programmingError("the flood bench browsed");
        };
        environment.interfaces = &interfaces;
        const Hello hello = test::ViewerOpening::deskHello(ViewerFeatures::heartbeat);
        auto delegate = std::make_shared<DrawnDelegate>();
        std::shared_ptr<VessaClient> client;

        const double before = residentBytes();
        std::atomic<bool> sampling{true};
        std::atomic<double> peak{before};
        std::thread sampler([&] {
            while (sampling) {
                peak = std::max(peak.load(), residentBytes());
                std::this_thread::sleep_for(5ms);
            }
        });
        net.sync([&] {
            client = VessaClient::make(net, ClientOptions{std::string("127.0.0.1"), host.port.load()}, hello,
                                       store, environment);
            client->setDelegate(delegate);
            client->start();
        });
        const auto began = std::chrono::steady_clock::now();
        while (delegate->received < count && std::chrono::steady_clock::now() - began < 300s) {
            std::this_thread::sleep_for(16ms);
            delegate->draw(*client);
        }
        net.sync([&] {
            client->stop();
            client.reset();
        });
        std::this_thread::sleep_for(200ms);
        sampling = false;
        sampler.join();
        const double after = residentBytes();

        state.counters["frames"] = static_cast<double>(delegate->received.load());
        {
            const std::lock_guard guard(delegate->lock_);
            state.counters["most_waiting"] = static_cast<double>(delegate->mostWaiting);
        }
        state.counters["peak_rise_pictures"] = (peak - before) / picture;
        state.counters["after_rise_pictures"] = (after - before) / picture;
        state.counters["picture_MB"] = picture / 1e6;
    }
    std::filesystem::remove(settingsFile);
}
BENCHMARK(BM_ViewerFlood)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace kestrova

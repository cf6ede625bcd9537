// The viewer's session client under a flood on loopback: a host that never reads again once the viewer's
// hello is in sends whole pictures as fast as the network takes them, and the viewer's renderer, played by
// a thread, gives the buffers back and acknowledges what it took. That renderer is slower than the network:
// while pictures come it draws only once the client has stopped reading, so every flood makes the client
// hold, as a real renderer does with pictures large enough. Three floods:
// BC7 frames at 1920 × 1080, and full refines (exact tiles) at 3840 × 2160 and at the largest size the
// viewer accepts, where a whole picture takes several messages of the largest size. Reports how many
// decoded frames waited for a draw at most, and how far the process's resident memory rose above its level
// before the flood: at its peak, once the flood is over and reading has gone on unheld for a while, once
// the stream has then gone to 640 × 480, and after the session ended. The stand-in host runs in the same
// process: the message it is sending is counted too.
#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/FrameCodec.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "core/messages/TileFormat.h"
#include "core/messages/Vessa.h"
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
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

double residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long total = 0;
    long resident = 0;
    statm >> total >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

std::int64_t payloadSize(std::int64_t tiles, TileFormat format) {
    return FrameCodec::fixedHeaderSize + 4 * tiles + 4 * FrameCodec::chunkCount(tiles, format) +
           tiles * format.bytes;
}

// How many messages a whole picture of `stream` takes, each of at most the largest message size.
std::int64_t partsOf(const StreamConfig& stream, TileFormat format) {
    const auto total = static_cast<std::int64_t>(TileGrid::of(stream).total());
    std::int64_t parts = 1;
    while (payloadSize((total + parts - 1) / parts, format) > Vessa::maxMessageSize) {
        ++parts;
    }
    return parts;
}

// A message of `count` raw tiles, ids and tile indices 0 up: withPlace() gives it its own.
std::vector<std::uint8_t> pictureMessage(MessageType kind, std::int64_t count, TileFormat format) {
    const std::int64_t chunks = FrameCodec::chunkCount(count, format);
    ByteWriter writer;
    writer.u32(0);
    writer.u32(static_cast<std::uint32_t>(count));
    writer.u32(static_cast<std::uint32_t>(chunks));
    for (std::int64_t tile = 0; tile < count; ++tile) {
        writer.u32(static_cast<std::uint32_t>(tile));
    }
    for (std::int64_t chunk = 0; chunk < chunks; ++chunk) {
        writer.u32(static_cast<std::uint32_t>(FrameCodec::rawChunkSize(chunk, count, format)));
    }
    writer.bytes(std::vector<std::uint8_t>(static_cast<std::size_t>(count * format.bytes), 0x5A));
    return makeMessage(kind, writer.data);
}

void putU32(MessageBytes& message, std::size_t at, std::uint32_t value) {
    for (std::size_t byte = 0; byte < 4; ++byte) {
        message.data()[Vessa::headerSize + at + byte] = static_cast<std::uint8_t>(value >> (8 * byte));
    }
}

// A copy of `message` with the id `id` whose tiles are those from `first` on.
MessageBytes withPlace(const std::vector<std::uint8_t>& message, std::uint32_t id, std::int64_t first) {
    MessageBytes copy(message);
    putU32(copy, 0, id);
    const std::size_t count = readU32(message.data() + Vessa::headerSize, 4);
    for (std::size_t tile = 0; tile < count; ++tile) {
        putU32(copy, FrameCodec::fixedHeaderSize + 4 * tile,
               static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(tile));
    }
    return copy;
}

// The messages of a whole picture: each the first tile and the tile count of one message.
std::vector<std::pair<std::int64_t, std::int64_t>> pictureParts(const StreamConfig& stream,
                                                                TileFormat format) {
    const auto total = static_cast<std::int64_t>(TileGrid::of(stream).total());
    const std::int64_t parts = partsOf(stream, format);
    const std::int64_t perPart = (total + parts - 1) / parts;
    std::vector<std::pair<std::int64_t, std::int64_t>> list;
    for (std::int64_t first = 0; first < total; first += perPart) {
        list.emplace_back(first, std::min(perPart, total - first));
    }
    return list;
}

// The host: answers the offer as one that knows the viewer, and once the hello is in reads nothing more
// and sends `count` messages of whole pictures, each as soon as the network took the one before. Then,
// when asked, a stream of another size and one whole picture of it.
class FloodHost {
public:
    FloodHost(SerialQueue& queue, Clock& clock, StreamConfig stream, MessageType kind, TileFormat format,
              std::uint32_t count)
        : queue_(queue), clock_(clock), stream_(stream), kind_(kind), format_(format), count_(count),
          parts_(pictureParts(stream, format)) {
        for (const auto& [first, tiles] : parts_) {
            if (!templates_.contains(tiles)) {
                templates_.emplace(tiles, pictureMessage(kind, tiles, format));
            }
        }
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

    // The stream goes to `width` × `height`, and one whole picture of it follows.
    void changeSize(int width, int height) {
        queue_.sync([this, width, height] {
            const StreamConfig smaller{width, height, stream_.token, stream_.colour};
            main_->send(makeMessage(MessageType::config, smaller.encoded()));
            for (const auto& [first, count] : pictureParts(smaller, format_)) {
                main_->send(withPlace(pictureMessage(kind_, count, format_), ++sent_, first));
            }
        });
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
        main_->maxLength = Vessa::maxMessageSize;
        main_->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            if (type == MessageType::handshake && !keys_) {
                keys_ = test::answerHandshake(*main_, identity_, Handshake::Offer::decode(payload));
            } else if (type == MessageType::hello) {
                main_->pauseReading();
                main_->send(makeMessage(MessageType::config, stream_.encoded()));
                sendNext();
            }
        };
        main_->start(queue_);
    }

    void sendNext() {
        if (sent_ == count_ || !main_) {
            return;
        }
        const auto [first, count] = parts_[sent_ % parts_.size()];
        ++sent_;
        main_->send(withPlace(templates_.at(count), sent_, first), [this] { sendNext(); });
    }

    SerialQueue& queue_;
    Clock& clock_;
    const StreamConfig stream_;
    const MessageType kind_;
    const TileFormat format_;
    const std::uint32_t count_;
    const std::vector<std::pair<std::int64_t, std::int64_t>> parts_;
    // One message for each tile count of the parts, its tiles from 0 on.
    std::map<std::int64_t, std::vector<std::uint8_t>> templates_;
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

    // Whether the client has stopped reading by now: more frames or bytes wait than it lets through.
    bool holding(std::size_t exactPicture) {
        const std::lock_guard guard(lock_);
        std::size_t bytes = 0;
        for (const DecodedFrame& frame : waiting_) {
            bytes += frame.buffer->capacity();
        }
        return waiting_.size() > VessaClient::maxUndrawnFrames ||
               bytes > VessaClient::maxUndrawnPictures * exactPicture;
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

// Arguments: width, height, 1 for refines (else BC7 frames), whole pictures sent.
void BM_ViewerFlood(benchmark::State& state) {
    const StreamConfig stream{static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1,
                              StreamColour::native};
    const bool refines = state.range(2) != 0;
    const MessageType kind = refines ? MessageType::refine : MessageType::frame;
    const TileFormat format = refines ? TileFormat::bgra : TileFormat::bc7;
    const auto count = static_cast<std::uint32_t>(state.range(3) * partsOf(stream, format));
    Log::setSink([](std::string_view) {});
    const std::filesystem::path settingsFile = std::filesystem::temp_directory_path() /
                                               ("kestrova-flood-bench-" + std::to_string(getpid()) + ".json");
    Settings settings{settingsFile, Arguments(), [](std::string_view) {}};
    MonotonicClock clock;
    ThreadPool decoders{ThreadPool::defaultThreadCount()};
    InterfaceFacts interfaces;

    for (auto _ : state) {
        SerialQueue hostQueue{"bench.host"};
        SerialQueue net{VessaClient::queueName};
        FloodHost host(hostQueue, clock, stream, kind, format, count);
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
        const std::size_t exactPicture = static_cast<std::size_t>(TileGrid::of(stream).total()) *
                                         static_cast<std::size_t>(TileFormat::bgra.bytes);
        // Until `received` frames came: draws only once the client has stopped reading, as a renderer
        // slower than the network would (the host sends the rest whether or not it is drawn). Then every
        // 16 ms for `settle` longer: long enough for the client to see that reading is no longer held.
        const auto drawUntil = [&](std::size_t received, std::chrono::milliseconds settle) {
            const auto began = std::chrono::steady_clock::now();
            while (delegate->received < received && std::chrono::steady_clock::now() - began < 300s) {
                std::this_thread::sleep_for(16ms);
                if (delegate->holding(exactPicture)) {
                    delegate->draw(*client);
                }
            }
            const auto drawn = std::chrono::steady_clock::now();
            while (std::chrono::steady_clock::now() - drawn < settle) {
                std::this_thread::sleep_for(16ms);
                delegate->draw(*client);
            }
        };
        drawUntil(count, 2500ms);
        const double floodOver = residentBytes();
        const std::size_t flooded = delegate->received;
        host.changeSize(640, 480);
        drawUntil(flooded + static_cast<std::size_t>(partsOf({640, 480, 1, stream.colour}, format)), 2500ms);
        const double smaller = residentBytes();
        net.sync([&] {
            client->stop();
            client.reset();
        });
        std::this_thread::sleep_for(200ms);
        sampling = false;
        sampler.join();
        const double ended = residentBytes();

        state.counters["frames"] = static_cast<double>(flooded);
        {
            const std::lock_guard guard(delegate->lock_);
            state.counters["most_waiting"] = static_cast<double>(delegate->mostWaiting);
        }
        const double picture =
            static_cast<double>(TileGrid::of(stream).total()) * static_cast<double>(format.bytes);
        state.counters["picture_MB"] = picture / 1e6;
        state.counters["peak_rise_MB"] = (peak - before) / 1e6;
        state.counters["flood_over_rise_MB"] = (floodOver - before) / 1e6;
        state.counters["at_640x480_rise_MB"] = (smaller - before) / 1e6;
        state.counters["ended_rise_MB"] = (ended - before) / 1e6;
    }
    std::filesystem::remove(settingsFile);
}
BENCHMARK(BM_ViewerFlood)
    ->ArgNames({"width", "height", "refines", "pictures"})
    ->Args({1920, 1080, 0, 1000})
    ->Args({3840, 2160, 1, 100})
    ->Args({Vessa::maxScreenSide, Vessa::maxScreenSide, 1, 4})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
} // namespace kestrova

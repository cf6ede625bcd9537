#include "core/channel/MessageChannel.h"
#include "core/messages/CursorState.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/Vessa.h"
#include "core/pairing/PairingStore.h"
#include "core/platform/ProgrammingError.h"
#include "host/capture/BC7Encoder.h"
#include "host/capture/FramePacker.h"
#include "host/session/BC7FrameEncoder.h"
#include "host/session/StreamPipeline.h"
#include "host/session/VessaServer.h"
#include "os/computername/ComputerName.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/net/InterfaceFacts.h"
#include "os/net/TcpConnection.h"
#include "os/settings/Settings.h"
#include "tests/fakes/ForwardingConnection.h"
#include "tests/support/ViewerOpening.h"
#include "tests/viewer/client/IdleDelegate.h"
#include "viewer/client/VessaClient.h"
#include "viewer/client/VessaClientDelegate.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>

#include <benchmark/benchmark.h>

// Forced full frames streamed to a viewer on loopback, with everything a controller puts on the core queue
// besides: the server's keep-alive, acknowledgements, and a stand-in for the pointer tracker posting a
// cursor message at 120 Hz. What counts is how long the viewer waits between two cursor messages and
// whether pings keep their rhythm; passes on the core queue itself (aside = 0) are the comparison.

namespace {

using namespace kestrova;
using Steady = std::chrono::steady_clock;

class BenchComputer final : public ComputerName {
public:
    std::optional<std::string> current() override { return "Bench"; }
};

double seconds(Steady::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// A desktop-like picture: flat panels with rows of short strokes, as text draws them. Two seeds differ
// in every tile, so alternating them makes every pass a full one.
std::shared_ptr<const PixelBuffer> desktopPicture(int width, int height, unsigned seed) {
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(stride * static_cast<std::size_t>(height));
    std::mt19937 random(seed);
    std::vector<std::uint32_t> strokes(1024);
    for (std::uint32_t& stroke : strokes) {
        stroke = random();
    }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bytes->data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const std::uint32_t panel =
                static_cast<std::uint32_t>(x / 320 + y / 200 * 17) * 2654435761U + seed;
            const bool ink = y % 16 < 10 && (strokes[static_cast<std::size_t>(x / 6 + y / 16 * 7) % 1024] >>
                                             static_cast<unsigned>(x % 6 + y % 16)) %
                                                    3 ==
                                                0;
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            p[0] = ink ? 20 : static_cast<std::uint8_t>(panel);
            p[1] = ink ? 20 : static_cast<std::uint8_t>(panel >> 8);
            p[2] = ink ? 30 : static_cast<std::uint8_t>(panel >> 16);
            p[3] = 0xFF;
        }
    }
    auto* buffer = new PixelBuffer{width, height, stride, bytes->data()};
    return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
}

// A viewer's TCP connection that tells of every message header it reads. Once sealed, every payload is at
// least a tag long, so an 8-byte read is always a header, whose type byte travels in the clear.
class WatchedConnection final : public test::ForwardingConnection {
public:
    WatchedConnection(std::shared_ptr<Connection> inner, std::function<void(MessageType)> onHeader)
        : ForwardingConnection(std::move(inner)), onHeader_(std::move(onHeader)) {}

    void receive(std::size_t length, ReceiveCompletion completion) override {
        inner_->receive(length,
                        [length, onHeader = onHeader_, completion = std::move(completion)](
                            std::vector<std::uint8_t> bytes, bool end, std::optional<NetworkError> error) {
                            if (length == Vessa::headerSize && bytes.size() == length) {
                                if (const auto type = messageTypeFromByte(bytes[0])) {
                                    onHeader(*type);
                                }
                            }
                            completion(std::move(bytes), end, std::move(error));
                        });
    }

private:
    std::function<void(MessageType)> onHeader_;
};

// The viewer is the program's own session client on a queue of its own, connected straight to the
// host's port: it runs the handshake, opens the cursor channel the host promotes, decodes every frame,
// and acknowledges each one as soon as it is decoded (no renderer paces it). It notes when pings and
// cursor messages reach it. Its decoding pool is small: on a real setup it has a machine of its own, and
// here it would take the cores the host encodes on.
class BenchViewer final : public test::IdleDelegate {
public:
    using IdleDelegate::clientReceived;
    struct Figures {
        double longestCursorGap = 0;
        double longestPingGap = 0;
        int cursors = 0;
        int pings = 0;
        int frames = 0;
        bool closed = false;
    };

    static std::shared_ptr<BenchViewer> make(std::uint16_t port, PairingStore& hostStore,
                                             Settings& settings) {
        auto viewer = std::shared_ptr<BenchViewer>(new BenchViewer());
        auto store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), false,
                                                    settings, "pairedHosts");
        store->add(hostStore.publicKey(), "Bench");
        hostStore.add(store->publicKey(), "Desk");

        VessaClient::Environment environment;
        environment.clock = &viewer->clock_;
        environment.crypto = &systemCrypto();
        environment.parallel = &viewer->decoders_;
        // The first connection is the main one, where the host's pings arrive.
        environment.makeConnection =
            [weak = std::weak_ptr<BenchViewer>(viewer), made = std::make_shared<int>(0)](
                const NetworkTarget& target, const TcpParameters& parameters) -> std::shared_ptr<Connection> {
            auto tcp = std::make_shared<TcpConnection>(std::get<Endpoint>(target), parameters);
            if ((*made)++ != 0) {
                return tcp;
            }
            return std::make_shared<WatchedConnection>(std::move(tcp), [weak](MessageType type) {
                if (const auto self = weak.lock(); self && type == MessageType::ping) {
                    self->pingArrived();
                }
            });
        };
        // A host named outright is never browsed for.
        environment.makeBrowser = [](const std::string&,
                                     const TcpParameters&) -> std::shared_ptr<ServiceBrowser> {
            programmingError("the bench viewer browsed");
        };
        environment.interfaces = &viewer->interfaces_;
        Hello hello = test::ViewerOpening::deskHello(ViewerFeatures::heartbeat);
        viewer->client_ = VessaClient::make(viewer->queue_, ClientOptions{std::string("127.0.0.1"), port},
                                            std::move(hello), std::move(store), environment);
        viewer->client_->setDelegate(viewer);
        viewer->client_->start();
        return viewer;
    }
    ~BenchViewer() override = default;

    // Ends the session; from then on nothing of the client's runs. Called once, before the last reference
    // goes, off the client's queue: a callback holding the viewer could otherwise end it on that queue.
    void stop() {
        queue_.sync([this] {
            client_->stop();
            client_.reset();
        });
    }
    BenchViewer(const BenchViewer&) = delete;
    BenchViewer& operator=(const BenchViewer&) = delete;

    // Figures from now on.
    void restart() {
        const std::lock_guard guard(lock_);
        const bool closed = figures_.closed;
        figures_ = Figures{};
        figures_.closed = closed;
        lastCursor_.reset();
        lastPing_.reset();
    }
    Figures figures() {
        const std::lock_guard guard(lock_);
        return figures_;
    }

    void clientDisconnected(const std::string&) override {
        const std::lock_guard guard(lock_);
        figures_.closed = true;
    }
    void clientReceived(DecodedFrame frame) override {
        client_->acknowledge({frame.id});
        (frame.buffer->exact ? client_->exactPool() : client_->pool()).give(std::move(frame.buffer));
        const std::lock_guard guard(lock_);
        ++figures_.frames;
    }
    void clientReceivedCursor(const CursorState&) override {
        const double t = seconds(Steady::now());
        const std::lock_guard guard(lock_);
        note(lastCursor_, figures_.longestCursorGap, figures_.cursors, t);
    }

    // A ping from the host has begun to arrive on the main connection.
    void pingArrived() {
        const double t = seconds(Steady::now());
        const std::lock_guard guard(lock_);
        note(lastPing_, figures_.longestPingGap, figures_.pings, t);
    }

private:
    BenchViewer() = default;

    static void note(std::optional<double>& last, double& longest, int& count, double t) {
        if (last) {
            longest = std::max(longest, t - *last);
        }
        last = t;
        ++count;
    }

    MonotonicClock clock_;
    ThreadPool decoders_{2, "bench.decode"};
    InterfaceFacts interfaces_;
    SerialQueue queue_{VessaClient::queueName};
    std::shared_ptr<VessaClient> client_;
    std::mutex lock_;
    Figures figures_;
    std::optional<double> lastCursor_;
    std::optional<double> lastPing_;
};

// A thread that runs `tick` every `interval` seconds until stopped.
class Ticker {
public:
    Ticker(double interval, std::function<void(int)> tick)
        : thread_([this, interval, tick = std::move(tick)] {
              auto due = Steady::now();
              for (int n = 0; !stop_; ++n) {
                  tick(n);
                  due +=
                      std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(interval));
                  std::this_thread::sleep_until(due);
              }
          }) {}
    ~Ticker() {
        stop_ = true;
        thread_.join();
    }
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void pointerWhileStreaming(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool aside = state.range(2) != 0;
    const double duration = static_cast<double>(state.range(3));

    const std::filesystem::path settingsFile =
        std::filesystem::temp_directory_path() / ("kestrova-bench-" + std::to_string(getpid()) + ".json");
    Settings settings{settingsFile, Arguments(), [](std::string_view) {}};
    auto store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), false,
                                                settings, "pairedViewers");
    MonotonicClock clock;
    auto threads = std::make_shared<ThreadPool>(ThreadPool::defaultThreadCount());
    auto encoder = std::make_shared<BC7Encoder>(threads);
    SerialQueue main{"bench.main"};
    SerialQueue worker{"bench.encoder"};
    SerialQueue core{"bench.core"};
    std::shared_ptr<VessaServer> server;
    std::shared_ptr<StreamPipeline> pipeline;
    std::atomic<std::uint16_t> port{0};
    std::atomic<int> disconnections{0};

    core.sync([&] {
        VessaServer::Environment environment;
        environment.makeListener = [&port](std::uint16_t wanted, const TcpParameters& parameters,
                                           const std::optional<Listener::Service>& service) {
            auto made = std::make_unique<AdvertisedListener>(wanted, parameters, service,
                                                             TcpListener::Scope::loopback);
            port = made->port();
            return made;
        };
        environment.computerName = std::make_shared<BenchComputer>();
        environment.clock = &clock;
        environment.crypto = &systemCrypto();
        server = VessaServer::make(core, store, 0, false, std::move(environment));

        StreamPipeline::Parts parts;
        parts.core = &core;
        parts.main = &main;
        parts.clock = &clock;
        parts.encoder = std::make_shared<BC7FrameEncoder>(encoder);
        parts.packer = std::make_shared<FramePacker>(*threads);
        parts.target = server;
        parts.encodeWorker = aside ? &worker : nullptr;
        pipeline = StreamPipeline::make(parts, {});
        server->onHello = [&](const Hello&) {
            pipeline->beginStreaming(server->token(), width, height, true, StreamColour::displayP3);
        };
        server->onAck = [&](std::uint32_t id) { pipeline->frameAcknowledged(id); };
        server->onDisconnect = [&] {
            ++disconnections;
            pipeline->resetInFlight();
        };
        server->start();
        pipeline->start();
    });
    while (port == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    const std::shared_ptr<const PixelBuffer> pictures[2] = {desktopPicture(width, height, 1),
                                                            desktopPicture(width, height, 2)};
    const std::shared_ptr<BenchViewer> viewer = BenchViewer::make(port, *store, settings);
    // On the core queue: the longest wait between two cursor messages being sent.
    std::optional<double> lastSent;
    double longestSendGap = 0;
    // What the gap above is made of: the longest gap between two posts of the stand-in itself (its thread
    // waiting for a processor on a loaded machine), and the longest a cursor message took from its post to
    // its send (work ahead of it on the core queue, and the core thread waiting for a processor).
    std::mutex postLock;
    std::optional<double> lastPosted;
    double longestPostGap = 0;
    double longestCoreWait = 0;
    for (auto _ : state) {
        {
            Ticker capture(1.0 / 60, [&](int n) {
                core.async([&, n] { pipeline->frameCaptured(pictures[n % 2], std::nullopt, false); });
            });
            Ticker pointer(1.0 / 120, [&](int n) {
                const double posted = seconds(Steady::now());
                {
                    const std::lock_guard guard(postLock);
                    if (lastPosted) {
                        longestPostGap = std::max(longestPostGap, posted - *lastPosted);
                    }
                    lastPosted = posted;
                }
                core.async([&, n, posted] {
                    server->sendRealtime(CursorState{static_cast<float>(n % 500), 100, true}.message());
                    const double t = seconds(Steady::now());
                    if (lastSent) {
                        longestSendGap = std::max(longestSendGap, t - *lastSent);
                    }
                    lastSent = t;
                    longestCoreWait = std::max(longestCoreWait, t - posted);
                });
            });
            // The first full pass and its frame are not under test.
            while (viewer->figures().frames == 0 && !viewer->figures().closed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            viewer->restart();
            core.sync([&] {
                lastSent.reset();
                longestSendGap = 0;
                longestCoreWait = 0;
            });
            {
                const std::lock_guard guard(postLock);
                lastPosted.reset();
                longestPostGap = 0;
            }
            std::this_thread::sleep_for(std::chrono::duration<double>(duration));
        }
        const BenchViewer::Figures figures = viewer->figures();
        core.sync([&] {
            state.counters["longestCoreGapMs"] = longestSendGap * 1000;
            state.counters["longestCoreWaitMs"] = longestCoreWait * 1000;
        });
        state.counters["longestPostGapMs"] = longestPostGap * 1000;
        state.counters["longestPointerGapMs"] = figures.longestCursorGap * 1000;
        state.counters["longestPingGapMs"] = figures.longestPingGap * 1000;
        state.counters["pings"] = figures.pings;
        state.counters["pointerMessages"] = figures.cursors;
        state.counters["framesPerSecond"] = figures.frames / duration;
        state.counters["viewerDropped"] = figures.closed || disconnections > 0 ? 1 : 0;
    }

    viewer->stop();
    core.sync([&] {
        server->onHello = nullptr;
        server->onAck = nullptr;
        server->onDisconnect = nullptr;
    });
    main.sync([] {});
    core.sync([&] {
        pipeline.reset();
        server.reset();
    });
    std::filesystem::remove(settingsFile);
}

// Width, height, passes on the encode worker (1) or the core queue (0), seconds measured.
BENCHMARK(pointerWhileStreaming)
    ->ArgNames({"width", "height", "aside", "seconds"})
    ->Args({5120, 2880, 0, 5})
    ->Args({5120, 2880, 1, 5})
    ->Args({16384, 16384, 0, 20})
    ->Args({16384, 16384, 1, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

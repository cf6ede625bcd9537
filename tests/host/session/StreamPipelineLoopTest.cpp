#include "core/channel/MessageChannel.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "host/capture/BC7Encoder.h"
#include "host/session/BC7FrameEncoder.h"
#include "host/session/StreamPipeline.h"
#include "host/session/VessaServer.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/net/TcpConnection.h"
#include "os/settings/Settings.h"
#include "tests/fakes/VirtualClock.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/ViewerOpening.h"
#include "viewer/decoding/BufferPool.h"
#include "viewer/decoding/FrameDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

// The whole picture path in one process: the real encoder, packer and refine scheduler behind the
// pipeline (its passes on an encode worker of their own), the real server on a loopback socket, and a
// viewer speaking the real protocol that decodes what it gets and acknowledges it. Queues and the
// pipeline's clock are real, so every wait is a bounded poll.

namespace kestrova {
namespace {

constexpr int streamWidth = 320;
constexpr int streamHeight = 192;
constexpr int tilesX = streamWidth / 64;
constexpr int tilesY = streamHeight / 64;
constexpr std::uint32_t tileCount = tilesX * tilesY;
constexpr std::size_t exactTileBytes = 64 * 64 * 4;

using TileBytes = std::vector<std::uint8_t>;

// The tiles whose bytes differ between the two, or that only one of them holds; printable where the
// tiles themselves are not.
std::vector<std::uint32_t> differing(const std::map<std::uint32_t, TileBytes>& seen,
                                     const std::map<std::uint32_t, TileBytes>& expected) {
    std::vector<std::uint32_t> tiles;
    for (const auto& [tile, bytes] : expected) {
        const auto found = seen.find(tile);
        if (found == seen.end() || found->second != bytes) {
            tiles.push_back(tile);
        }
    }
    for (const auto& entry : seen) {
        if (!expected.contains(entry.first)) {
            tiles.push_back(entry.first);
        }
    }
    return tiles;
}

bool waitUntil(const std::function<bool()>& done) {
    return test::waitUntil(done, std::chrono::seconds(30));
}

// The viewer's side on its own queue over a real TCP connection with the real handshake: it keeps the
// last BC7 tile and exact tile it decoded for every grid index, as the renderer would, and acknowledges
// every frame and refine once decoded.
class DecodingViewer {
public:
    DecodingViewer(std::uint16_t port, PairingStore& hostStore, bool studio) : wantsStudio_(studio) {
        hostStore.add(opening_.publicKey(), "Desk");
        queue_.sync([&] {
            channel_ = test::loopbackViewerChannel(
                port, clock_,
                [this](MessageType type, std::vector<std::uint8_t> payload) { received(type, payload); });
            channel_->onClose = [](const MessageChannel::Error&) {};
            channel_->start(queue_, [this] { channel_->send(opening_.offerMessage()); });
        });
    }

    ~DecodingViewer() {
        queue_.sync([this] { channel_.reset(); });
    }

    DecodingViewer(const DecodingViewer&) = delete;
    DecodingViewer& operator=(const DecodingViewer&) = delete;

    struct State {
        std::map<std::uint32_t, TileBytes> bc7;
        std::map<std::uint32_t, TileBytes> exact;
        int frames = 0;
        std::size_t smallestFrame = SIZE_MAX; // fewest tiles in one frame
        int refines = 0;
        std::vector<std::string> errors;
    };

    State state() {
        std::lock_guard guard(lock_);
        return state_;
    }

    int refines() {
        std::lock_guard guard(lock_);
        return state_.refines;
    }

private:
    void received(MessageType type, const std::vector<std::uint8_t>& payload) {
        if (type == MessageType::handshake && !channel_->isEncrypted()) {
            opening_.answer(*channel_, payload,
                            test::ViewerOpening::deskHello(
                                wantsStudio_ ? ViewerFeatures{ViewerFeatures::studio} : ViewerFeatures{}));
        } else if (type == MessageType::config) {
            config_ = StreamConfig::decode(payload);
            std::lock_guard guard(lock_);
            state_.bc7.clear();
            state_.exact.clear();
        } else if (type == MessageType::frame || type == MessageType::refine) {
            decode(type, payload);
        }
    }

    void decode(MessageType type, const std::vector<std::uint8_t>& payload) {
        const bool isRefine = type == MessageType::refine;
        const TileFormat format = isRefine ? TileFormat::bgra : TileFormat::bc7;
        std::lock_guard guard(lock_);
        if (!config_) {
            state_.errors.push_back("picture before a stream configuration");
            return;
        }
        DecodedFrame decoded;
        try {
            decoded = FrameDecoder::decodeTiles(payload, format, *config_, pool_, parallel_);
        } catch (const std::exception& error) {
            state_.errors.push_back(error.what());
            return;
        }
        const auto bytes = static_cast<std::size_t>(format.bytes);
        for (std::size_t k = 0; k < decoded.tiles.size(); ++k) {
            const std::uint8_t* tile = decoded.buffer->pointer() + k * bytes;
            TileBytes copy(tile, tile + bytes);
            if (isRefine) {
                state_.exact[decoded.tiles[k]] = std::move(copy);
            } else {
                // New BC7 blocks replace whatever exact copy the tile had.
                state_.bc7[decoded.tiles[k]] = std::move(copy);
                state_.exact.erase(decoded.tiles[k]);
            }
        }
        ++(isRefine ? state_.refines : state_.frames);
        if (!isRefine) {
            state_.smallestFrame = std::min(state_.smallestFrame, decoded.tiles.size());
        }
        pool_.give(std::move(decoded.buffer));
        ByteWriter ack;
        ack.u32(decoded.id);
        channel_->send(makeMessage(MessageType::ack, ack.data));
    }

    const bool wantsStudio_;
    MonotonicClock clock_;
    SerialQueue queue_{"test.viewer"};
    test::ViewerOpening opening_;
    std::shared_ptr<MessageChannel> channel_;
    std::optional<StreamConfig> config_;
    BufferPool pool_;
    ThreadPool parallel_{2, "test.decode"};
    std::mutex lock_;
    State state_;
};

// Pictures of the stream's size whose tiles each show a pattern of their own; every change moves a few
// tiles to a new pattern. Fully opaque, as capture delivers them.
class PictureSource {
public:
    PictureSource()
        : pixels_(static_cast<std::size_t>(streamWidth) * streamHeight * 4), versions_(tileCount) {
        for (std::uint32_t tile = 0; tile < tileCount; ++tile) {
            paint(tile);
        }
    }

    // Moves `count` tiles (chosen by a fixed sequence) on and returns their rectangles.
    std::vector<Rect> change(int count) {
        std::vector<Rect> rects;
        for (int i = 0; i < count; ++i) {
            seed_ = seed_ * 1103515245U + 12345U;
            const std::uint32_t tile = (seed_ >> 16) % tileCount;
            ++versions_[tile];
            paint(tile);
            rects.push_back(
                {static_cast<double>(tile % tilesX * 64), static_cast<double>(tile / tilesX * 64), 64, 64});
        }
        return rects;
    }

    // A copy of the current picture, as capture hands out a new buffer each time.
    std::shared_ptr<const PixelBuffer> picture() const {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(pixels_);
        auto* buffer =
            new PixelBuffer{streamWidth, streamHeight, std::size_t{streamWidth} * 4, bytes->data()};
        return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
    }

    // The tile's BGRA pixels, row after row.
    TileBytes tile(std::uint32_t index) const {
        TileBytes out;
        const std::size_t x0 = index % tilesX * 64;
        const std::size_t y0 = index / tilesX * 64;
        for (std::size_t y = 0; y < 64; ++y) {
            const std::uint8_t* row = pixels_.data() + ((y0 + y) * streamWidth + x0) * 4;
            out.insert(out.end(), row, row + 64 * 4);
        }
        return out;
    }

private:
    void paint(std::uint32_t index) {
        const std::size_t x0 = index % tilesX * 64;
        const std::size_t y0 = index / tilesX * 64;
        const std::uint32_t v = versions_[index] * 37U + index * 11U;
        for (std::size_t y = 0; y < 64; ++y) {
            for (std::size_t x = 0; x < 64; ++x) {
                std::uint8_t* p = pixels_.data() + ((y0 + y) * streamWidth + x0 + x) * 4;
                p[0] = static_cast<std::uint8_t>(x * 4 + v);
                p[1] = static_cast<std::uint8_t>(y * 4 + v * 3);
                p[2] = static_cast<std::uint8_t>((x ^ y) * 2 + v * 7);
                p[3] = 0xFF;
            }
        }
    }

    std::vector<std::uint8_t> pixels_;
    std::vector<std::uint32_t> versions_;
    std::uint32_t seed_ = 7;
};

class PipelineLoop : public ::testing::Test {
protected:
    // The server and the pipeline on the core queue, wired as the controller wires them, and one viewer.
    void startLoop(bool viewerWantsStudio) {
        core.sync([this] {
            VessaServer::Environment environment = test::loopbackServerEnvironment(boundPort, serverClock);
            server = VessaServer::make(core, store, 0, false, std::move(environment));

            StreamPipeline::Parts parts;
            parts.core = &core;
            parts.main = &main;
            parts.clock = &clock;
            parts.encoder = std::make_shared<BC7FrameEncoder>(encoder);
            parts.packer = std::make_shared<FramePacker>(*loop);
            parts.target = server;
            parts.encodeWorker = &worker;
            StreamPipeline::Settings tuning;
            tuning.studioSettle = 0.05;
            tuning.refineBudget = 4;
            pipeline = StreamPipeline::make(parts, tuning);

            std::weak_ptr<StreamPipeline> weakPipeline = pipeline;
            std::weak_ptr<VessaServer> weakServer = server;
            // The stream takes the size of the display made for the viewer; here a small one, so that the
            // encoder keeps up under the sanitizers.
            server->onHello = [weakPipeline, weakServer](const Hello& hello) {
                auto p = weakPipeline.lock();
                auto s = weakServer.lock();
                if (p && s) {
                    p->setViewerWantsStudio(hello.features.contains(ViewerFeatures::studio));
                    p->beginStreaming(s->token(), streamWidth, streamHeight, true, StreamColour::displayP3);
                }
            };
            server->onAck = [weakPipeline](std::uint32_t id) {
                if (auto p = weakPipeline.lock()) {
                    p->frameAcknowledged(id);
                }
            };
            server->onDisconnect = [weakPipeline] {
                if (auto p = weakPipeline.lock()) {
                    p->resetInFlight();
                }
            };
            server->start();
        });
        ASSERT_TRUE(waitUntil([this] { return boundPort != 0; }));
        viewer = std::make_unique<DecodingViewer>(boundPort, *store, viewerWantsStudio);
        ASSERT_TRUE(waitUntil([this] { return onCore([this] { return pipeline->isStreaming(); }); }))
            << logged();
    }

    void TearDown() override {
        viewer.reset();
        std::shared_ptr<StreamPipeline> kept;
        core.sync([&] {
            if (server) {
                server->onHello = nullptr;
                server->onAck = nullptr;
                server->onDisconnect = nullptr;
            }
            kept = std::move(pipeline);
        });
        // Status deliveries hold the pipeline; once they have run, it ends on the core queue.
        main.sync([] {});
        core.sync([&] {
            kept.reset();
            server.reset();
        });
    }

    std::string logged() const {
        std::string all;
        for (const std::string& line : log.lines()) {
            all += line + "\n";
        }
        return all;
    }

    template <typename F>
    std::invoke_result_t<F> onCore(F f) {
        std::invoke_result_t<F> result{};
        core.sync([&] { result = f(); });
        return result;
    }

    // Hands the source's pictures to the pipeline as capture would, each after a few tiles changed. The
    // first half come no faster than passes end, so that each change can have a frame of its own (slow
    // passes under the sanitizers would otherwise gather every tile into one); the rest in a burst.
    void stream(int pictures) {
        for (int i = 0; i < pictures; ++i) {
            const std::vector<Rect> rects = source.change(3);
            auto picture = source.picture();
            core.async([this, picture, rects] { pipeline->frameCaptured(picture, rects, false); });
            if (i < pictures / 2) {
                ASSERT_TRUE(waitUntil([this] { return onCore([this] { return !pipeline->isEncoding(); }); }));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        core.sync([] {});
    }

    // Every frame and refine sent has been acknowledged, so the viewer holds everything the host sent.
    bool quiet() {
        return onCore([this] {
            return pipeline->framesInFlight() == 0 && !pipeline->hasRefineInFlight() &&
                   !pipeline->isEncoding();
        });
    }

    std::map<std::uint32_t, TileBytes> encoderBlocks() {
        std::map<std::uint32_t, TileBytes> blocks;
        core.sync([&] {
            for (std::uint32_t tile = 0; tile < encoder->tileCount(); ++tile) {
                const std::uint8_t* bytes = encoder->tileBytes(tile);
                blocks[tile] = TileBytes(bytes, bytes + TileFormat::bc7.bytes);
            }
        });
        return blocks;
    }

    test::LogCapture log;
    test::TempFolder folder;
    Settings settings{folder / "settings.json", Arguments(), [](std::string_view) {}};
    std::shared_ptr<PairingStore> store = std::make_shared<PairingStore>(
        X25519PrivateKey::generate().rawRepresentation(), true, settings, "pairedViewers");
    // The server's timeouts are not under test; its clock stands still.
    VirtualClock serverClock{1000};
    MonotonicClock clock;
    std::shared_ptr<ThreadPool> loop = std::make_shared<ThreadPool>(2, "test.encode");
    std::shared_ptr<BC7Encoder> encoder = std::make_shared<BC7Encoder>(loop);
    PictureSource source;
    SerialQueue main{"test.main"};
    SerialQueue worker{"test.encoder"};
    SerialQueue core{"test.core"};
    std::shared_ptr<VessaServer> server;
    std::shared_ptr<StreamPipeline> pipeline;
    std::atomic<std::uint16_t> boundPort{0};
    std::unique_ptr<DecodingViewer> viewer;
};

TEST_F(PipelineLoop, TheViewersDecodedTilesEqualTheEncodersBlocks) {
    ASSERT_NO_FATAL_FAILURE(startLoop(false));
    ASSERT_NO_FATAL_FAILURE(stream(40));
    ASSERT_TRUE(waitUntil([this] { return quiet(); }));

    const DecodingViewer::State seen = viewer->state();
    EXPECT_EQ(seen.errors, std::vector<std::string>{});
    EXPECT_GT(seen.frames, 1);
    // Besides the first full frame, frames carried just the few tiles that changed.
    EXPECT_LT(seen.smallestFrame, std::size_t{tileCount});
    EXPECT_EQ(seen.refines, 0);
    EXPECT_TRUE(seen.exact.empty());
    EXPECT_EQ(differing(seen.bc7, encoderBlocks()), std::vector<std::uint32_t>{});
}

TEST_F(PipelineLoop, WithStudioOnAStillPictureIsRefinedUntilEveryTileIsExactAndThenRefinesStop) {
    ASSERT_NO_FATAL_FAILURE(startLoop(true));
    ASSERT_NO_FATAL_FAILURE(stream(40));
    ASSERT_TRUE(waitUntil([this] { return quiet(); }));
    EXPECT_EQ(differing(viewer->state().bc7, encoderBlocks()), std::vector<std::uint32_t>{});

    // Nothing changes any more: every tile settles and its exact pixels follow in refines.
    ASSERT_TRUE(waitUntil([this] { return viewer->state().exact.size() == tileCount; }));
    ASSERT_TRUE(waitUntil([this] { return quiet(); })) << "refines keep coming: " << viewer->refines();
    const int refinesWhenExact = viewer->refines();
    EXPECT_GE(refinesWhenExact, static_cast<int>(tileCount) / 4);
    EXPECT_EQ(onCore([this] { return pipeline->refineScheduler()->exactCount(); }),
              static_cast<int>(tileCount));

    const DecodingViewer::State seen = viewer->state();
    EXPECT_EQ(seen.errors, std::vector<std::string>{});
    std::map<std::uint32_t, TileBytes> stillPixels;
    for (std::uint32_t tile = 0; tile < tileCount; ++tile) {
        stillPixels[tile] = source.tile(tile);
        ASSERT_EQ(stillPixels[tile].size(), exactTileBytes);
    }
    EXPECT_EQ(differing(seen.exact, stillPixels), std::vector<std::uint32_t>{});
    EXPECT_EQ(differing(seen.bc7, encoderBlocks()), std::vector<std::uint32_t>{});

    // Many settle times later, with the same picture captured again, nothing more is refined.
    for (int i = 0; i < 10; ++i) {
        auto picture = source.picture();
        core.async([this, picture] { pipeline->frameCaptured(picture, std::vector<Rect>{}, false); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(waitUntil([this] { return quiet(); })) << "refines keep coming: " << viewer->refines();
    EXPECT_EQ(viewer->refines(), refinesWhenExact);
    EXPECT_EQ(viewer->state().exact.size(), tileCount);
}

} // namespace
} // namespace kestrova

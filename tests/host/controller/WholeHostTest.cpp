/*
 * Runs a host against a decoding viewer and judges it by the tiles, configurations and log lines
 * that come out. Pictures enter through a fake capture stream, fed by the test thread with greys
 * computed from tile and version, or from drawing on a real X server. They cross the loopback
 * connection to DecodingViewer, which stores them under a mutex and hands tests a copy of its
 * state. The host starts first, because the viewer needs its port, and both are released before
 * the display objects lent to the host are destroyed.
 */
#include "core/channel/MessageChannel.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/StreamConfig.h"
#include "host/controller/HostController.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/display/RandrRequests.h"
#include "os/display/XcbDisplays.h"
#include "os/display/XcbRandrSnapshot.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/net/TcpConnection.h"
#include "os/pointer/XcbPointerSource.h"
#include "tests/fakes/FakeCaptureBackend.h"
#include "tests/fakes/FakeDisplayProfiles.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakePointerSource.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/support/BC7TestDecoder.h"
#include "tests/support/HostParts.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestProfiles.h"
#include "tests/support/ViewerOpening.h"
#include "tests/support/XClient.h"
#include "tests/support/XorgDummyTest.h"
#include "viewer/decoding/BufferPool.h"
#include "viewer/decoding/FrameDecoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

// The whole host in one process: the real controller on real queues, the real server on a loopback
// socket, the real encoder and packer; only the X11 and sound layers are stand-ins. A viewer whose key
// the host already knows speaks the real protocol, decodes what it gets and acknowledges it. Every wait
// is a bounded poll; nothing is timed.

namespace kestrova {
namespace {

constexpr int viewerWidth = 1280;
constexpr int viewerHeight = 800;
// 1280 / 64 gives exactly 20 columns, so no column is cut off at the right edge. 800 / 64 is 12.5,
// which leaves 12 whole rows and a cut thirteenth.
constexpr int tilesX = viewerWidth / 64;
// Only whole tiles are compared; the last row reaches past the picture.
constexpr int wholeTileRows = viewerHeight / 64;

using TileBytes = std::vector<std::uint8_t>;

// Asks `done` on the calling thread about every 20 ms for up to 60 seconds. `done` may hop to
// another queue itself, but it must return, since the deadline is only looked at between calls.
bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return done();
}

// Every tile one grey of its own, so BC7 holds it (nearly) exactly whatever the channel order.
std::uint8_t greyOf(std::uint32_t tile, std::uint32_t version = 0) {
    // The result stays within 40 to 219. Tile 25 gives 40 + 175 = 215 and tile 26 wraps to 40 +
    // 182 % 180 = 42. Horizontal neighbours differ by at least 7, well beyond the tolerance of 2
    // used when comparing, and one version step moves every tile by 13 modulo 180, so no tile
    // keeps its grey.
    return static_cast<std::uint8_t>(40 + (tile * 7 + version * 13) % 180);
}

// The picture's `version`-th look: every tile a new grey with each version.
std::shared_ptr<const PixelBuffer> testPicture(int width, int height, std::uint32_t version) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    // Rounded up, so a partly covered last column still gets tile numbers of its own and the
    // numbering matches a row-by-row tile grid.
    const int columns = (width + 63) / 64;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Tiles are numbered row by row. In a picture 1280 wide, pixel (70, 130) lies in row
            // 2, column 1, which is tile 2 * 20 + 1 = 41.
            const auto tile = static_cast<std::uint32_t>(y / 64 * columns + x / 64);
            std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            // The three colour bytes are equal, so swapping red and blue anywhere on the way
            // cannot change the expected value.
            p[0] = p[1] = p[2] = greyOf(tile, version);
            p[3] = 0xFF;
        }
    }
    auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
    // PixelBuffer only points at the pixels. The deleter holds a reference to `bytes`, so the
    // storage lives as long as somebody still holds the picture.
    return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
}

// The viewer on its own queue over a real TCP connection: keeps the last BC7 and exact bytes of every
// tile and acknowledges every frame and refine once decoded.
class DecodingViewer {
public:
    // Everything a test may look at. The viewer writes it with `lock_` held, and tests only see
    // copies.
    struct State {
        std::vector<MessageType> types;
        // Empty until the first configuration arrives; a picture that comes before that is
        // recorded as an error.
        std::optional<StreamConfig> config;
        // Every configuration as it came, with its payload's size.
        std::vector<std::pair<StreamConfig, std::size_t>> configs;
        // How many tiles each frame carried, with the number of configurations before it.
        std::vector<std::pair<std::size_t, std::size_t>> frameTiles;
        std::map<std::uint32_t, TileBytes> bc7;
        // Holds a tile only while its last refine is newer than its last BC7 version, so an entry
        // here is the tile's current content.
        std::map<std::uint32_t, TileBytes> exact;
        int frames = 0;
        int refines = 0;
        std::vector<std::string> errors;
    };

    DecodingViewer(std::uint16_t port, test::ViewerOpening& opening, int width = viewerWidth,
                   int height = viewerHeight)
        : opening_(opening), width_(width), height_(height) {
        // The channel is created and started on the viewer's queue, and `sync` makes the
        // constructor wait for it, so `send` finds a channel as soon as the object exists.
        queue_.sync([&] {
            channel_ = test::loopbackViewerChannel(
                port, clock_,
                [this](MessageType type, std::vector<std::uint8_t> payload) { received(type, payload); });
            channel_->onClose = [](const MessageChannel::Error&) {};
            // The opening offer goes out from the start callback; the rest of the handshake is
            // driven by `received`.
            channel_->start(queue_, [this] { channel_->send(opening_.offerMessage()); });
        });
    }
    ~DecodingViewer() {
        // The callbacks capture `this`. Dropping the channel on its own queue, before any member
        // is destroyed, keeps the lock, pool and state alive for work already queued there.
        queue_.sync([this] { channel_.reset(); });
    }
    DecodingViewer(const DecodingViewer&) = delete;
    DecodingViewer& operator=(const DecodingViewer&) = delete;

    // Returns a copy, so a test can walk the maps without blocking decoding. Two calls may see
    // different moments; checks that belong together should use one copy.
    State state() {
        const std::lock_guard guard(lock_);
        return state_;
    }

    // A whole message, sent on the viewer's queue.
    void send(std::vector<std::uint8_t> message) {
        // The message moves into the task, so its bytes outlive the caller's frame until the queue
        // gets to it.
        queue_.async([this, message = std::move(message)] { channel_->send(message); });
    }

private:
    void received(MessageType type, const std::vector<std::uint8_t>& payload) {
        {
            // The lock is confined to this block because `decode` and the configuration branch
            // take it again, and std::mutex cannot be locked twice by one thread.
            const std::lock_guard guard(lock_);
            state_.types.push_back(type);
        }
        // Only a handshake message that arrives before encryption is up gets an answer. Later ones
        // are listed in `types` and otherwise ignored.
        if (type == MessageType::handshake && !channel_->isEncrypted()) {
            Hello hello = test::ViewerOpening::deskHello(ViewerFeatures{ViewerFeatures::studio});
            // The pixel size sent here is the one the tests later expect of the display made for
            // this viewer.
            hello.pixelWidth = width_;
            hello.pixelHeight = height_;
            hello.scale = 1;
            hello.widthMM = 600;
            hello.heightMM = 340;
            opening_.answer(*channel_, payload, hello);
        } else if (type == MessageType::config) {
            const std::lock_guard guard(lock_);
            state_.config = StreamConfig::decode(payload);
            state_.configs.emplace_back(*state_.config, payload.size());
            // Tile numbers and contents belong to one configuration, so the old tiles go.
            // Otherwise a later comparison could pass on tiles left from the previous picture.
            state_.bc7.clear();
            state_.exact.clear();
        } else if (type == MessageType::frame || type == MessageType::refine) {
            decode(type, payload);
        }
    }

    void decode(MessageType type, const std::vector<std::uint8_t>& payload) {
        // The two message types differ in tile format: a refine carries plain BGRA pixels, a frame
        // carries BC7 blocks.
        const bool isRefine = type == MessageType::refine;
        const TileFormat format = isRefine ? TileFormat::bgra : TileFormat::bc7;
        const std::lock_guard guard(lock_);
        if (!state_.config) {
            // Nothing is acknowledged on this path, nor when decoding throws below. The error text
            // is kept for the test to report.
            state_.errors.push_back("picture before a stream configuration");
            return;
        }
        DecodedFrame decoded;
        try {
            decoded = FrameDecoder::decodeTiles(payload, format, *state_.config, pool_, parallel_);
        } catch (const std::exception& error) {
            state_.errors.push_back(error.what());
            return;
        }
        const auto bytes = static_cast<std::size_t>(format.bytes);
        for (std::size_t k = 0; k < decoded.tiles.size(); ++k) {
            // Decoded tiles lie back to back in the order of `decoded.tiles`, so entry k starts at
            // k times the tile size, whatever its tile number is.
            const std::uint8_t* tile = decoded.buffer->pointer() + k * bytes;
            TileBytes copy(tile, tile + bytes);
            if (isRefine) {
                state_.exact[decoded.tiles[k]] = std::move(copy);
            } else {
                state_.bc7[decoded.tiles[k]] = std::move(copy);
                // A new BC7 version makes the earlier exact pixels stale. Without this, a test
                // could accept the exact tile of an older picture.
                state_.exact.erase(decoded.tiles[k]);
            }
        }
        ++(isRefine ? state_.refines : state_.frames);
        if (!isRefine) {
            // Pairs the frame with the number of configurations seen so far: a frame after the
            // first configuration gets 1, after the second 2. That tells tests which configuration
            // a frame was sent under.
            state_.frameTiles.emplace_back(state_.configs.size(), decoded.tiles.size());
        }
        // The tiles were copied out above, so the buffer can go back for reuse. `decoded.id` is a
        // separate field and is still needed for the acknowledgement.
        pool_.give(std::move(decoded.buffer));
        ByteWriter ack;
        ack.u32(decoded.id);
        // Sent after the state is updated and with the lock still held, so whatever the host does
        // in answer comes after the frame has been counted.
        channel_->send(makeMessage(MessageType::ack, ack.data));
    }

    // Only a reference: the opening must outlive the viewer. LoopbackHost declares it ahead of the
    // viewer for that reason.
    test::ViewerOpening& opening_;
    const int width_;
    const int height_;
    MonotonicClock clock_;
    SerialQueue queue_{"test.viewer"};
    std::shared_ptr<MessageChannel> channel_;
    BufferPool pool_;
    ThreadPool parallel_{2, "test.decode"};
    std::mutex lock_;
    State state_;
};

// Whether every block of the tile's BC7 bytes shows the tile's grey.
bool bc7ShowsGrey(const TileBytes& blocks, std::uint8_t grey) {
    // A BC7 block is 16 bytes for 4 × 4 pixels. Trailing bytes short of a block are not looked at,
    // and an empty tile passes, so callers check first that the tile exists.
    for (std::size_t offset = 0; offset + 16 <= blocks.size(); offset += 16) {
        BC7Block block{};
        std::copy_n(blocks.begin() + static_cast<std::ptrdiff_t>(offset), 16, block.begin());
        const auto decoded = test::decodeBC7TestBlock(block);
        if (!decoded) {
            return false;
        }
        for (const auto& pixel : decoded->rgba) {
            for (int c = 0; c < 3; ++c) {
                // BC7 is lossy, so two steps either way are allowed: a grey of 40 accepts 38 to
                // 42. Alpha is not compared here.
                if (std::abs(int{pixel[static_cast<std::size_t>(c)]} - int{grey}) > 2) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Whether the exact pixels show the grey, off by at most `slack` in each colour.
bool exactShowsGrey(const TileBytes& pixels, std::uint8_t grey, int slack = 0) {
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
            // With the default slack of 0 the bytes must match, which suits pictures fed in
            // directly. The tests on a real X server pass 2 instead.
            if (std::abs(int{pixels[i + c]} - int{grey}) > slack) {
                return false;
            }
        }
        // Alpha must be fully opaque whatever the slack.
        if (pixels[i + 3] != 0xFF) {
            return false;
        }
    }
    return true;
}

// What both whole hosts share besides the host's parts: the log, a folder and a viewer the host knows.
class LoopbackHost : protected test::HostParts {
protected:
    // Reads `arguments`, so they have to be set before this call. Giving the host the opening's
    // public key is what makes the viewer a known one.
    HostController::Deps loopbackDeps() {
        return deps(folder.path(), arguments, {.viewerKey = opening.publicKey(), .viewerName = "Desk"});
    }

    void releaseController() {
        // The viewer goes first, so its channel is closed while the host is still there, and only
        // then is the host taken down.
        viewer.reset();
        release();
    }

    std::vector<std::string> arguments;
    test::LogCapture log;
    test::TempFolder folder;
    test::ViewerOpening opening;
    // Declared last so that it is destroyed before the opening it refers to.
    std::unique_ptr<DecodingViewer> viewer;
};

// The fixture with fake displays, capture and pointer. The test thread plays the capture thread:
// nothing is streamed unless a test calls `feed` or `feedUntil`.
class WholeHost : public ::testing::Test, protected LoopbackHost {
protected:
    void start(std::vector<std::string> startArguments) {
        arguments = std::move(startArguments);
        HostController::Deps deps = loopbackDeps();
        // The viewer's display is listed from the start, under the fake's next id and directly
        // right of the 2560-wide main one, so it can be looked up once the host has made it.
        const std::vector<DisplayInfo> listed{{1, {0, 0, 2560, 1440}, true, false, true, "Studio Screen", 0},
                                              {virtualDisplays.nextID,
                                               {2560, 0, viewerWidth, viewerHeight},
                                               true,
                                               false,
                                               false,
                                               "Kestrova",
                                               1}};
        displays.listed = listed;
        // Capture gets the same ids and bounds as the display list, so that a display found in one
        // is found in the other.
        std::vector<CaptureDisplay> capturable;
        for (const DisplayInfo& info : listed) {
            capturable.push_back({info.id, info.bounds});
        }
        backend->displays = capturable;
        profiles.light(virtualDisplays.nextID);

        deps.captureBackend = backend;
        deps.pointerSource = pointer;
        deps.virtualDisplays = &virtualDisplays;
        deps.displays = &displays;
        // Qualified because this class's own `start` hides the base one.
        HostParts::start(std::move(deps));
        ASSERT_NE(port, 0);
        viewer = std::make_unique<DecodingViewer>(port, opening);
    }

    // Feeds the newest capture stream a picture of its size, as the capture thread would; a new look each
    // time when `changing`.
    void feed() {
        std::shared_ptr<test::FakeStreamRecord> stream;
        // The stream list is read on the main queue, and the shared pointer taken there keeps the
        // record alive for the delivery below, which runs on the test thread.
        main.sync([&] {
            if (!backend->streams.empty() && !backend->streams.back()->destroyed) {
                stream = backend->streams.back();
            }
        });
        // There may be no live stream yet, or none for a moment while the display mode changes.
        // The call then does nothing and the next poll tries again.
        if (!stream) {
            return;
        }
        CaptureSample sample;
        sample.status = CaptureSample::FrameStatus::complete;
        // Uses the size the host asked this stream for. While `changing` is false the version
        // stays 0, so the greys are those of `greyOf(tile)`; the first changing picture is version
        // 1.
        sample.image =
            testPicture(stream->configuration.width, stream->configuration.height, changing ? ++version : 0);
        stream->deliver(sample);
    }

    // Feeds pictures until `done` holds.
    bool feedUntil(const std::function<bool()>& done) {
        // Each poll feeds before it checks, so pictures keep coming for as long as the condition
        // is unmet.
        return waitUntil([&] {
            feed();
            return done();
        });
    }

    bool logged(const std::string& line) const {
        const auto lines = log.lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::string allLines() const {
        std::string all;
        for (const std::string& line : log.lines()) {
            all += line + "\n";
        }
        return all;
    }

    // The host holds plain pointers to the fakes below. They are destroyed before the base class's
    // parts, so the controller has to go here, while they still exist.
    void TearDown() override { releaseController(); }

    test::FakeVirtualDisplays virtualDisplays;
    test::FakeDisplays displays;
    std::shared_ptr<test::FakeCaptureBackend> backend = std::make_shared<test::FakeCaptureBackend>();
    std::shared_ptr<test::FakePointerSource> pointer = std::make_shared<test::FakePointerSource>();
    // Read by `feed` on the test thread, so a test may set it at any time between feeds.
    bool changing = false;
    std::uint32_t version = 0;
};

TEST_F(WholeHost, APairedViewersHelloGetsADisplayOfItsSizeThenAFullFrameThenExactTiles) {
    start({});
    ASSERT_TRUE(feedUntil([this] { return viewer->state().frames > 0; })) << allLines();
    std::vector<VirtualDisplayPlan> plans;
    // The record is copied on the main queue, so the read cannot overlap work the host does there.
    main.sync([&] { plans = virtualDisplays.record->plans; });
    ASSERT_EQ(plans.size(), 1U);
    EXPECT_EQ(plans[0].pixelWidth, viewerWidth);
    EXPECT_EQ(plans[0].pixelHeight, viewerHeight);

    DecodingViewer::State state = viewer->state();
    ASSERT_TRUE(state.errors.empty()) << state.errors.front();
    // The configuration came before any picture.
    const auto config = std::find(state.types.begin(), state.types.end(), MessageType::config);
    const auto frame = std::find(state.types.begin(), state.types.end(), MessageType::frame);
    ASSERT_NE(config, state.types.end());
    // Compares the first position of each type in arrival order. A missing frame would give the
    // end position and pass, but the wait above has already seen one.
    EXPECT_LT(config, frame);
    for (int row = 0; row < wholeTileRows; ++row) {
        for (int column = 0; column < tilesX; ++column) {
            const auto tile = static_cast<std::uint32_t>(row * tilesX + column);
            // Fatal, because `at` on the next line would throw for a missing tile.
            ASSERT_TRUE(state.bc7.contains(tile)) << tile;
            EXPECT_TRUE(bc7ShowsGrey(state.bc7.at(tile), greyOf(tile))) << tile;
        }
    }

    // Studio refines every tile until the viewer holds the exact pixels.
    ASSERT_TRUE(feedUntil([this] {
        // The same still picture is fed throughout, and one copy of the state is examined per
        // poll, so all 240 tiles must be exact at the same moment.
        const DecodingViewer::State now = viewer->state();
        for (int row = 0; row < wholeTileRows; ++row) {
            for (int column = 0; column < tilesX; ++column) {
                if (!now.exact.contains(static_cast<std::uint32_t>(row * tilesX + column))) {
                    return false;
                }
            }
        }
        return true;
    })) << allLines();
    state = viewer->state();
    for (int row = 0; row < wholeTileRows; ++row) {
        for (int column = 0; column < tilesX; ++column) {
            const auto tile = static_cast<std::uint32_t>(row * tilesX + column);
            EXPECT_TRUE(exactShowsGrey(state.exact.at(tile), greyOf(tile))) << tile;
        }
    }
}

TEST_F(WholeHost, DroppedAcknowledgementsEndInAFullFrameRecovery) {
    start({"-dropAcksEvery", "5"});
    // Every picture now differs from the last, so there are always new tiles to send and
    // acknowledgements to wait for. The viewer itself acknowledges everything it decodes; the loss
    // comes from the host's argument.
    changing = true;
    ASSERT_TRUE(feedUntil([this] {
        for (const std::string& line : log.lines()) {
            // `rfind` with position 0 is a starts-with test. The text between the two fragments
            // varies, so it is not compared.
            if (line.rfind("No acknowledgement from the viewer for ", 0) == 0 &&
                line.find("sending a full frame") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << allLines();
}

TEST_F(WholeHost, SwitchingDisplayModeAlternatesWithoutChangingTheSettingsFile) {
    start({"-switchDisplayModeEvery", "0.5"});
    ASSERT_TRUE(feedUntil([this] { return viewer->state().frames > 0; })) << allLines();
    ASSERT_TRUE(feedUntil([this] {
        int mirroring = 0;
        int extending = 0;
        for (const std::string& line : log.lines()) {
            mirroring += line == "Mirroring the main display" ? 1 : 0;
            extending += line == "Extending the desktop" ? 1 : 0;
        }
        // Two mirrorings with an extension counted too shows that the mode went there, back and
        // there again.
        return mirroring >= 2 && extending >= 1;
    })) << allLines();
    // The log is read afresh and may hold more switches than the wait saw, so the checks below
    // cover order only, not number. The wait guarantees at least three entries, so `front` is
    // valid.
    std::vector<std::string> switches;
    for (const std::string& line : log.lines()) {
        if (line == "Mirroring the main display" || line == "Extending the desktop") {
            switches.push_back(line);
        }
    }
    for (std::size_t i = 1; i < switches.size(); ++i) {
        EXPECT_NE(switches[i], switches[i - 1]);
    }
    EXPECT_EQ(switches.front(), "Mirroring the main display");
    // No stored value at all: the switches took effect without the setting being written.
    EXPECT_EQ(settings->stored("mirrorMainDisplay"), std::nullopt);
}

// The same host on a growable X server (Xorg with the dummy driver) with the real virtual display,
// capture, display list and pointer; only sound and colour profiles are stand-ins.
class XorgWholeHost : public test::XorgDummyTest, protected LoopbackHost {
protected:
    static constexpr int width = 1280;
    static constexpr int height = 720;

    void SetUp() override {
        startServer();
        // Without a server nothing is built, and TearDown asks the same question before it
        // releases anything.
        if (serverMissing()) {
            return;
        }
        virtualDisplays = std::make_unique<XcbVirtualDisplays>(server->display());
        displays = std::make_unique<XcbDisplays>(server->display(), main);

        HostController::Deps deps = loopbackDeps();
        deps.captureBackend = std::make_shared<XcbCaptureBackend>(server->display(), pool);
        deps.pointerSource = std::make_shared<XcbPointerSource>(server->display());
        // Plain pointers again: the fixture owns both display objects, and TearDown releases the
        // controller before they are destroyed.
        deps.virtualDisplays = virtualDisplays.get();
        deps.displays = displays.get();
        HostParts::start(std::move(deps));
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        if (!serverMissing()) {
            releaseController();
        }
    }

    // Where the display made for the viewer lies on the desktop.
    std::optional<Rect> virtualDisplayBounds() {
        // Stays empty while the host has made no display or the server's list does not show it
        // yet, so callers poll. Manager and list are both read in one step on the main queue.
        std::optional<Rect> bounds;
        main.sync([&] {
            const VirtualDisplay* made = controller->displayManager().display();
            if (made == nullptr) {
                return;
            }
            if (const auto listed = displays->list()) {
                for (const DisplayInfo& info : *listed) {
                    if (info.id == made->displayID()) {
                        bounds = info.bounds;
                    }
                }
            }
        });
        return bounds;
    }

    // Swaps the two lit CRTCs, as a user dragging the new monitor to the left of the old one would.
    void putVirtualDisplayLeft() {
        const auto snapshot = XcbRandrSnapshot::read(client->connection(), XCB_ATOM_NONE);
        ASSERT_TRUE(snapshot);
        const XcbRandrSnapshot::Crtc* first = nullptr;
        const XcbRandrSnapshot::Crtc* added = nullptr;
        // Tells the two monitors apart by position: the lit one at x = 0 is the old one, any other
        // is the viewer's. This needs exactly two lit CRTCs, one of them at x = 0.
        for (const auto& crtc : snapshot->crtcs) {
            if (crtc.mode != XCB_NONE) {
                (crtc.area.x == 0 ? first : added) = &crtc;
            }
        }
        ASSERT_TRUE(first && added);
        // The new monitor goes to the origin, then the old one to x = 1280. The old one then ends
        // at 1280 + 1024 = 2304, the same right edge as before, so the screen need not grow.
        ASSERT_TRUE(
            RandrRequests::setCrtc(client->connection(), added->id, 0, 0, added->mode, added->outputs));
        ASSERT_TRUE(RandrRequests::setCrtc(client->connection(), first->id,
                                           static_cast<int>(added->area.width), 0, first->mode,
                                           first->outputs));
    }

    // Whether the viewer holds exact tiles of the whole picture, all of the grey.
    bool viewerShows(std::uint8_t grey) {
        const DecodingViewer::State state = viewer->state();
        // 720 / 64 leaves 11 whole rows, so 220 tiles are compared.
        for (int row = 0; row < height / 64; ++row) {
            for (int column = 0; column < width / 64; ++column) {
                const auto found = state.exact.find(static_cast<std::uint32_t>(row * (width / 64) + column));
                // A tile is absent until its refine arrives and again after each newer frame, so
                // false may only mean not yet. The slack of 2 leaves room for colour conversion on
                // the way.
                if (found == state.exact.end() || !exactShowsGrey(found->second, grey, 2)) {
                    return false;
                }
            }
        }
        return true;
    }

    std::unique_ptr<XcbVirtualDisplays> virtualDisplays;
    std::unique_ptr<XcbDisplays> displays;
};

TEST_F(XorgWholeHost, TheViewerDecodesWhatIsDrawnOnItsNewDisplayAndFollowsItWhenMoved) {
    viewer = std::make_unique<DecodingViewer>(port, opening, width, height);
    std::optional<Rect> bounds;
    ASSERT_TRUE(waitUntil([&] {
        bounds = virtualDisplayBounds();
        return bounds && viewer->state().frames > 0;
    })) << server->log();
    EXPECT_EQ(bounds->width, width);
    EXPECT_EQ(bounds->height, height);

    // Two greys in turn: the second can only show if the change on screen really reached the
    // viewer. `int{grey}` makes a failure print a number rather than a character.
    for (const std::uint8_t grey : {std::uint8_t{0x50}, std::uint8_t{0xB0}}) {
        client->fill(static_cast<int>(bounds->x), static_cast<int>(bounds->y), width, height,
                     grey * 0x010101U);
        EXPECT_TRUE(waitUntil([&] { return viewerShows(grey); })) << int{grey};
    }
    EXPECT_TRUE(viewer->state().errors.empty());

    // Moved to the left of the old monitor: the viewer gets the pixels of the new place, not the old.
    putVirtualDisplayLeft();
    // Drawing waits until the display list reports the new place, since the fills below use
    // coordinates of the new layout.
    ASSERT_TRUE(waitUntil([&] {
        const auto now = virtualDisplayBounds();
        return now && now->x == 0 && now->y == 0;
    }));
    client->fill(0, 0, width, height, 0x303030U);
    // The old monitor now starts at x = 1280. Capture still reading from x = 1024 would see 256
    // columns of 0x30 and then 0xE0, so the check below would fail.
    client->fill(width, 0, 1024, 768, 0xE0E0E0U);
    EXPECT_TRUE(waitUntil([&] { return viewerShows(0x30); }));
    EXPECT_TRUE(viewer->state().errors.empty());
}

TEST_F(XorgWholeHost, TheViewersColourProfileMakesTheNextConfigurationNativeAheadOfAFullFrame) {
    viewer = std::make_unique<DecodingViewer>(port, opening, width, height);
    ASSERT_TRUE(waitUntil([&] { return viewer->state().frames > 0; })) << server->log();
    // Done only after the first frame, so the first configuration was made without it, as the
    // Display P3 check below confirms.
    main.sync([&] { profiles.light(controller->displayManager().display()->displayID()); });
    const std::size_t before = viewer->state().configs.size();
    ASSERT_EQ(before, 1U);
    EXPECT_EQ(viewer->state().configs.front().first.colour, StreamColour::displayP3);

    viewer->send(ColourProfileMessage::message(test::displayProfileBytesDescribed(L"Desk Display")));
    // Waits for a frame sent under the newest configuration, not just for the configuration,
    // because the check at the end is about that frame.
    ASSERT_TRUE(waitUntil([&] {
        const DecodingViewer::State state = viewer->state();
        return state.configs.size() > before && !state.frameTiles.empty() &&
               state.frameTiles.back().first == state.configs.size();
    })) << server->log();
    const DecodingViewer::State state = viewer->state();
    const auto& [config, size] = state.configs.back();
    EXPECT_EQ(config.colour, StreamColour::native);
    EXPECT_EQ(size, 13U);
    // The first frame after it is a whole one.
    const auto first = std::find_if(state.frameTiles.begin(), state.frameTiles.end(),
                                    [&](const auto& frame) { return frame.first == state.configs.size(); });
    ASSERT_NE(first, state.frameTiles.end());
    EXPECT_EQ(first->second, static_cast<std::size_t>(config.tileCount()));
}

} // namespace
} // namespace kestrova

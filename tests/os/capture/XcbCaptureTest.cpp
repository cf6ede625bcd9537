/*
 * Runs the X11 capture backend against an Xvfb server and checks what its streams deliver: pixels,
 * dirty rectangles, idle samples, colours and stop reports. The fixture starts the server, paints
 * a flat background through a client connection and builds the backend on a thread pool. A test
 * typically picks a display by name, starts a stream into a Collector, draws through the client
 * and waits for the outcome. Samples come in on the capture thread, so Collector guards its
 * contents with one lock and wakes waiters on each sample or stop. Tests declare the Collector
 * before the stream, whose callbacks point into it.
 */
#include "os/capture/XcbCaptureBackend.h"
#include "os/capture/XcbCaptureStream.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ThreadPool.h"
#include "os/display/XcbMonitors.h"
#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"
#include "tests/os/capture/ReferenceScale.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <lcms2.h>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;
// Real waits are bounded polls; the limit only matters when something is broken.
constexpr auto patience = 20s;

// One delivered picture with the sum its pixels had on arrival. The shared pointer keeps the
// buffer alive, and dirtyKnown tells an empty list of rectangles from a sample that carried no
// list.
struct Picture {
    std::shared_ptr<const PixelBuffer> image;
    std::vector<Rect> dirty;
    bool dirtyKnown = false;
    std::uint64_t checksum = 0;
};

// Mixes each row eight bytes, that is two pixels, at a time, so 640 pixels take 320 steps. The
// multiplication after each xor makes the sum depend on the order of the words as well as on their
// values. Bytes beyond the width of a row do not count, and the last pixel of an odd width would
// be left out; the pictures here have even widths.
std::uint64_t checksumOf(const PixelBuffer& picture) {
    std::uint64_t sum = 1469598103934665603ull;
    for (int y = 0; y < picture.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint64_t*>(picture.row(y));
        for (int x = 0; x < picture.width / 2; ++x) {
            sum = (sum ^ row[x]) * 1099511628211ull;
        }
    }
    return sum;
}

// Reads the four bytes B, G, R, A as one little-endian number, so opaque red is 0xFFFF0000. The
// coordinates are not checked against the picture's size.
std::uint32_t pixelAt(const PixelBuffer& picture, int x, int y) {
    return reinterpret_cast<const std::uint32_t*>(picture.row(y))[x];
}

// What a stream delivered, as the capture thread hands it over. Keeps at most `keep` pictures, dropping
// the oldest, so that the stream has frames to fill.
class Collector {
public:
    explicit Collector(std::size_t keep = 2) : keep_(keep) {}

    // The callback holds a bare pointer to this collector, which therefore has to outlive the
    // stream it is given to.
    CaptureStream::Output output() {
        return [this](const CaptureSample& sample) {
            std::lock_guard guard(lock_);
            // A sample that is neither idle nor carries an image is not counted, but it still
            // wakes the waiters below.
            if (sample.status == CaptureSample::FrameStatus::idle) {
                ++idle_;
            } else if (sample.image) {
                // The sum is taken before the test can see the picture, so a later write to the
                // buffer shows as a mismatch.
                Picture picture{sample.image, sample.dirtyRects.value_or(std::vector<Rect>{}),
                                sample.dirtyRects.has_value(), checksumOf(*sample.image)};
                ++count_;
                // Has to come before the move on the next line, which empties the picture.
                dirtyHistory_.push_back(picture.dirty);
                pictures_.push_back(std::move(picture));
                while (pictures_.size() > keep_) {
                    pictures_.pop_front();
                }
            }
            changed_.notify_all();
        };
    }

    CaptureBackend::StopHandler onStop() {
        return [this](const std::string& description) {
            std::lock_guard guard(lock_);
            stops_.push_back(description);
            changed_.notify_all();
        };
    }

    // Returns false if the predicate still fails when the time is up. The predicate runs with the
    // lock held, so what it reads belongs to one moment. It must not call waitUntil itself: a wait
    // gives up one level of the recursive lock, and the capture thread would stay shut out.
    template <typename Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, patience, [&] { return predicate(); });
    }
    bool waitForPictures(int count) {
        return waitUntil([&] { return count_ >= count; });
    }

    // Waits for a picture in which `check` holds, and returns it.
    template <typename Check>
    std::optional<Picture> waitForPicture(Check check) {
        // Looks from the oldest to the newest picture still kept; one dropped before a check saw
        // it is missed. The copy shares the buffer, so the result stays valid after the collector
        // lets go of it. A timeout leaves this empty.
        std::optional<Picture> found;
        waitUntil([&] {
            for (const auto& p : pictures_) {
                if (check(*p.image)) {
                    found = p;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    int count() {
        std::lock_guard guard(lock_);
        return count_;
    }
    int idleCount() {
        std::lock_guard guard(lock_);
        return idle_;
    }
    std::vector<std::string> stops() {
        std::lock_guard guard(lock_);
        return stops_;
    }
    // Empty until the first picture arrives, so tests wait for one before they dereference the
    // result.
    std::optional<Picture> latest() {
        std::lock_guard guard(lock_);
        if (pictures_.empty()) {
            return std::nullopt;
        }
        return pictures_.back();
    }
    // The dirty rectangles of every picture from the index-th on.
    std::vector<Rect> dirtySince(std::size_t index) {
        std::lock_guard guard(lock_);
        std::vector<Rect> all;
        // Index 0 is the first picture delivered, which is dirty everywhere; tests start at 1 to
        // see just the later changes. An index past the end gives an empty list.
        for (std::size_t i = index; i < dirtyHistory_.size(); ++i) {
            all.insert(all.end(), dirtyHistory_[i].begin(), dirtyHistory_[i].end());
        }
        return all;
    }

private:
    const std::size_t keep_;
    // Recursive, so that a predicate given to waitUntil may use the other accessors.
    std::recursive_mutex lock_;
    // std::condition_variable accepts just a lock on a std::mutex, so the recursive one needs this
    // kind.
    std::condition_variable_any changed_;
    std::deque<Picture> pictures_;
    // Not trimmed along with pictures_, so an index counts deliveries and the rectangles of
    // dropped pictures are still known.
    std::vector<std::vector<Rect>> dirtyHistory_;
    std::vector<std::string> stops_;
    int count_ = 0;
    int idle_ = 0;
};

// Tests the centre of the pixel, which keeps clear of the edges: a rectangle from 100 with width
// 37 ends at 137, so pixel 136 with its centre at 136.5 is in and pixel 137 is out.
bool covered(const std::vector<Rect>& rects, int x, int y) {
    return std::any_of(rects.begin(), rects.end(), [&](const Rect& r) {
        return r.contains({x + 0.5, y + 0.5});
    });
}

// Builds an ICC profile in memory from the Display P3 primaries, a D65 white and the sRGB curve.
// Parametric type 4 is a power function from the fifth parameter on and a straight line below it:
// here ((x + 0.055) / 1.055) to the power 2.4 from 0.04045 on, and x / 12.92 under that.
std::vector<std::uint8_t> displayP3Profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    const cmsFloat64Number curve[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* tone = cmsBuildParametricToneCurve(nullptr, 4, curve);
    // One curve object serves all three channels, so it is freed once, at the end.
    cmsToneCurve* curves[3] = {tone, tone, tone};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsUInt32Number size = 0;
    // Without a buffer the call just reports the size; the second call fills the vector.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    cmsFreeToneCurve(tone);
    return bytes;
}

class XcbCaptureTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the bodies may use the members
    // unchecked. The fill gives them a known background of 0x202020.
    void SetUp() override {
        server = test::XvfbServer::start(640, 480);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        auto connected = test::XClient::connect(server->display());
        ASSERT_TRUE(connected);
        client.emplace(std::move(*connected));
        client->fill(0, 0, 640, 480, 0x202020);
        backend = std::make_shared<XcbCaptureBackend>(server->display(), pool);
    }

    // Finds a display by its monitor's name: the ID is the name's atom, and an atom is the same
    // number for every client of a server. The list is read straight after the call, so this
    // relies on shareableContent answering before it returns. If nothing matches, the test is
    // marked as failed and goes on with a default display.
    CaptureDisplay displayNamed(const char* name) {
        std::optional<std::vector<CaptureDisplay>> listed;
        backend->shareableContent([&](const std::optional<std::vector<CaptureDisplay>>& displays,
                                      const std::optional<std::string>&) { listed = displays; });
        const xcb_atom_t id = client->connection().atom(name);
        if (listed) {
            for (const auto& d : *listed) {
                if (d.displayID == id) {
                    return d;
                }
            }
        }
        ADD_FAILURE() << "no display " << name;
        return {};
    }

    // Starts a stream and blocks until it has answered. The output is added before the start, so
    // the first picture, the one that is dirty everywhere, reaches the collector.
    std::unique_ptr<CaptureStream> startStream(const CaptureDisplay& display,
                                               const CaptureConfiguration& configuration,
                                               Collector& collector) {
        auto stream = backend->makeStream(display, configuration, collector.onStop());
        EXPECT_EQ(stream->addOutput(collector.output()), std::nullopt);
        // Success is an empty optional, so a timeout has to find something else here to count as a
        // failure.
        std::optional<std::string> startError = std::string("no answer");
        std::mutex lock;
        std::condition_variable answered;
        bool done = false;
        stream->startCapture([&](const std::optional<std::string>& error) {
            std::lock_guard guard(lock);
            startError = error;
            done = true;
            // Notified with the lock held, so the waiting thread cannot return and destroy these
            // locals while the condition variable is still in use.
            answered.notify_all();
        });
        std::unique_lock guard(lock);
        answered.wait_for(guard, patience, [&] { return done; });
        EXPECT_EQ(startError, std::nullopt);
        return stream;
    }

    // The size is that of the output picture, which may differ from the display's. With native
    // set, the colours stay as the screen has them.
    static CaptureConfiguration nativeOf(int width, int height) {
        CaptureConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.native = true;
        return configuration;
    }

    // Members are destroyed from the last to the first, so the backend and the client are released
    // before the server.
    std::unique_ptr<test::XvfbServer> server;
    std::optional<test::XClient> client;
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(4);
    std::shared_ptr<XcbCaptureBackend> backend;
};

TEST_F(XcbCaptureTest, ListsTheLitMonitors) {
    std::optional<std::vector<CaptureDisplay>> listed;
    backend->shareableContent([&](const std::optional<std::vector<CaptureDisplay>>& displays,
                                  const std::optional<std::string>& error) {
        listed = displays;
        EXPECT_EQ(error, std::nullopt);
    });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().frame, (Rect{0, 0, 640, 480}));
    EXPECT_EQ(listed->front().displayID, client->connection().atom("screen"));

    // A display on which no server is expected; the handler must then get an error and no list.
    XcbCaptureBackend nowhere(server->display() + "999", nullptr);
    std::optional<std::string> error;
    nowhere.shareableContent([&](const auto& displays, const std::optional<std::string>& e) {
        EXPECT_FALSE(displays);
        error = e;
    });
    EXPECT_EQ(error, "Cannot connect to the X server");
}

TEST_F(XcbCaptureTest, ADrawnRectangleArrivesWithDirtyRectanglesCoveringItAndItsPixels) {
    Collector collector;
    auto stream = startStream(displayNamed("screen"), nativeOf(640, 480), collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    const Picture first = *collector.latest();
    ASSERT_TRUE(first.dirtyKnown);
    ASSERT_EQ(first.dirty.size(), 1u);
    EXPECT_EQ(first.dirty[0], (Rect{0, 0, 640, 480})) << "the first picture is new everywhere";
    EXPECT_EQ(pixelAt(*first.image, 5, 5), 0xFF202020u) << "B, G, R, A bytes, opaque";

    // Covers x 100 to 136 and y 50 to 70. The wait looks at the bottom right pixel, (136, 70), and
    // the scan takes in five more pixels on each side to catch anything spilled over the edges.
    client->fill(100, 50, 37, 21, 0x3366CC);
    const auto drawn =
        collector.waitForPicture([](const PixelBuffer& p) { return pixelAt(p, 136, 70) == 0xFF3366CCu; });
    ASSERT_TRUE(drawn);
    const auto& image = *drawn->image;
    for (int y = 45; y < 76; ++y) {
        for (int x = 95; x < 142; ++x) {
            const bool inside = x >= 100 && x < 137 && y >= 50 && y < 71;
            ASSERT_EQ(pixelAt(image, x, y), inside ? 0xFF3366CCu : 0xFF202020u) << x << "," << y;
        }
    }
    // The change may be spread over several pictures, so the rectangles of all pictures after the
    // first are taken together.
    const std::vector<Rect> dirty = collector.dirtySince(1);
    double area = 0;
    for (const Rect& r : dirty) {
        area += r.width * r.height;
    }
    for (int y = 50; y < 71; ++y) {
        for (int x = 100; x < 137; ++x) {
            ASSERT_TRUE(covered(dirty, x, y)) << x << "," << y;
        }
    }
    // The limit is 76800 pixels, against the 777 that were drawn.
    EXPECT_LT(area, 640.0 * 480 / 4) << "a small change gives small rectangles";
}

TEST_F(XcbCaptureTest, AStillScreenGivesIdleSamplesAndNoPictures) {
    Collector collector;
    auto stream = startStream(displayNamed("screen"), nativeOf(640, 480), collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    // The idle samples show that the stream kept running; without them a stalled stream would pass
    // the count below.
    ASSERT_TRUE(collector.waitUntil([&] { return collector.idleCount() >= 3; }));
    EXPECT_EQ(collector.count(), 1);
}

TEST_F(XcbCaptureTest, AHeldPictureIsNeverWritten) {
    // Holds up to four pictures at a time while the screen changes as fast as it can be drawn.
    Collector collector(4);
    auto stream = startStream(displayNamed("screen"), nativeOf(640, 480), collector);
    std::atomic<bool> drawing = true;
    std::thread painter([&] {
        auto painterClient = test::XClient::connect(server->display());
        for (std::uint32_t i = 0; drawing; ++i) {
            // The remainders keep each rectangle on the screen: its right edge is at most 499 +
            // 140 = 639 and its bottom edge 379 + 100 = 479. The colour moves on with each step,
            // so overlapping fills still change pixels.
            painterClient->fill(static_cast<int>(i * 7 % 500), static_cast<int>(i * 13 % 380), 140, 100,
                                (i * 0x10305u) & 0xFFFFFF);
        }
    });
    std::vector<Picture> checked;
    int seen = 0;
    while (seen < 100) {
        // A timeout just leaves the loop, so the painter is still joined and the check of seen
        // after it reports the failure.
        if (!collector.waitUntil([&] { return collector.count() > seen; })) {
            break;
        }
        seen = collector.count();
        // Every picture held now, and a few from earlier held on for longer, still match their sums.
        auto latest = collector.latest();
        // Keeps the buffers of the last three pictures looked at in use, even once the collector
        // has dropped them.
        checked.push_back(*latest);
        if (checked.size() > 3) {
            checked.erase(checked.begin());
        }
        for (const auto& p : checked) {
            ASSERT_EQ(checksumOf(*p.image), p.checksum);
        }
    }
    drawing = false;
    painter.join();
    EXPECT_GE(seen, 100);
    // Checked once more after the last drawing, when a late write would show.
    for (const auto& p : checked) {
        EXPECT_EQ(checksumOf(*p.image), p.checksum);
    }
}

TEST_F(XcbCaptureTest, AMonitorOfPartOfTheScreenIsCapturedAtItsOwnOrigin) {
    // The zeroed struct leaves the monitor without outputs. The request is checked, which waits
    // for the server, so the monitor exists before displayNamed asks for it; a null error means
    // success.
    xcb_randr_monitor_info_t monitor{};
    monitor.name = client->connection().atom("Right Quarter");
    monitor.x = 320;
    monitor.y = 240;
    monitor.width = 320;
    monitor.height = 240;
    XcbReply<xcb_generic_error_t> error(xcb_request_check(
        client->connection().get(),
        XcbRandr::setMonitorChecked(client->connection().get(), client->connection().root(), monitor)));
    ASSERT_EQ(error, nullptr);

    Collector collector;
    auto stream = startStream(displayNamed("Right Quarter"), nativeOf(320, 240), collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    // With its origin at (320, 240) the monitor has this at (10, 10) to (29, 19). The green square
    // covers that spot in screen coordinates, so a stream that read from the screen's corner would
    // show green there.
    client->fill(330, 250, 20, 10, 0xFF0000);
    client->fill(10, 10, 20, 20, 0x00FF00); // outside the monitor
    const auto drawn =
        collector.waitForPicture([](const PixelBuffer& p) { return pixelAt(p, 10, 10) == 0xFFFF0000u; });
    ASSERT_TRUE(drawn);
    EXPECT_EQ(pixelAt(*drawn->image, 29, 19), 0xFFFF0000u);
    EXPECT_EQ(pixelAt(*drawn->image, 30, 10), 0xFF202020u);
    // Rectangles are relative to the monitor: the red one left in screen coordinates would end at
    // 350 and break the limit of 320.
    for (const Rect& r : collector.dirtySince(1)) {
        EXPECT_GE(r.x, 0);
        EXPECT_LE(r.maxX(), 320);
        EXPECT_LE(r.maxY(), 240);
    }
    EXPECT_TRUE(covered(collector.dirtySince(1), 10, 10));
}

TEST_F(XcbCaptureTest, MirroringScalesIntoTheDestinationWithinTwoLevels) {
    const std::vector<std::uint32_t> pattern = test::testPattern(640, 480);
    client->put(0, 0, 640, 480, pattern);
    // 640 × 480 fitted into 1000 × 700: 934 × 700 at x = 33.
    CaptureConfiguration configuration = nativeOf(1000, 700);
    // The factor 700 / 480 makes 640 columns 933.3 wide, taken as 934, and the other 66 columns
    // are split into two bars of 33.
    configuration.destination = Rect{33, 0, 934, 700};
    Collector collector;
    auto stream = startStream(displayNamed("screen"), configuration, collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    const Picture first = *collector.latest();
    const PixelBuffer& image = *first.image;
    ASSERT_EQ(image.width, 1000);
    ASSERT_EQ(image.height, 700);
    int worst = 0;
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 1000; ++x) {
            const std::uint32_t got = pixelAt(image, x, y);
            if (x < 33 || x >= 33 + 934) {
                ASSERT_EQ(got, 0xFF000000u) << "outside the destination at " << x << "," << y;
                continue;
            }
            // Red, green and blue in turn. The reference works in destination coordinates, hence x
            // - 33, and the distance is rounded, so 2.4 levels count as 2.
            for (int shift : {16, 8, 0}) {
                const double want = test::referenceBilinear(pattern, 640, 480, 934, 700, x - 33, y, shift);
                worst = std::max(worst, int(std::lround(std::abs(double((got >> shift) & 0xFF) - want))));
            }
        }
    }
    EXPECT_LE(worst, 2);

    // A change of the source reaches the pictures through mapped dirty rectangles that cover every
    // output pixel that differs.
    client->fill(200, 100, 3, 2, 0xFFFFFF);
    // The first picture may still be in the collector and must not match; another buffer or
    // another sum marks a different one.
    const auto changed = collector.waitForPicture(
        [&](const PixelBuffer& p) { return p.data != image.data || checksumOf(p) != first.checksum; });
    ASSERT_TRUE(changed);
    const std::vector<Rect> dirty = collector.dirtySince(1);
    // Counted so that the coverage check cannot pass for want of a changed pixel.
    int differing = 0;
    for (int y = 0; y < 700; ++y) {
        for (int x = 0; x < 1000; ++x) {
            if (pixelAt(*changed->image, x, y) != pixelAt(image, x, y)) {
                ++differing;
                ASSERT_TRUE(covered(dirty, x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(differing, 0);
}

TEST_F(XcbCaptureTest, PicturesLeaveInDisplayP3UnlessNative) {
    client->fill(0, 0, 64, 64, 0xFF0000);
    client->fill(64, 0, 64, 64, 0x808080);
    CaptureConfiguration configuration = nativeOf(640, 480);
    configuration.native = false;

    // Without a profile the screen counts as sRGB.
    {
        Collector collector;
        auto stream = startStream(displayNamed("screen"), configuration, collector);
        ASSERT_TRUE(collector.waitForPictures(1));
        // The reference stays valid because the collector still holds the picture; latest returns
        // a temporary copy.
        const auto& image = *collector.latest()->image;
        std::uint32_t expectedRed = 0xFFFF0000u;
        std::uint32_t expectedGrey = 0xFF808080u;
        // Converts the expected pixels one at a time and in place, and the stream has to match
        // them exactly.
        ColourConverter srgb({});
        srgb.convert(reinterpret_cast<std::uint8_t*>(&expectedRed), 4, 0, 0, 1, 1);
        srgb.convert(reinterpret_cast<std::uint8_t*>(&expectedGrey), 4, 0, 0, 1, 1);
        EXPECT_EQ(pixelAt(image, 10, 10), expectedRed);
        EXPECT_NE(pixelAt(image, 10, 10), 0xFFFF0000u) << "sRGB red is not the reddest Display P3 red";
        EXPECT_EQ(pixelAt(image, 70, 10), expectedGrey);
    }
    // With a Display P3 profile on the screen, the bytes are already right.
    client->setRootProperty("_ICC_PROFILE", displayP3Profile());
    {
        Collector collector;
        auto stream = startStream(displayNamed("screen"), configuration, collector);
        ASSERT_TRUE(collector.waitForPictures(1));
        const auto& image = *collector.latest()->image;
        const std::uint32_t red = pixelAt(image, 10, 10);
        // One level either way leaves room for rounding.
        EXPECT_GE((red >> 16) & 0xFF, 254u);
        EXPECT_LE((red >> 8) & 0xFF, 1u);
        EXPECT_LE(red & 0xFF, 1u);
    }
}

TEST_F(XcbCaptureTest, AServerThatGoesAwayStopsTheStreamOnce) {
    Collector collector;
    auto stream = startStream(displayNamed("screen"), nativeOf(640, 480), collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    server->kill();
    ASSERT_TRUE(collector.waitUntil([&] { return !collector.stops().empty(); }));
    stream.reset(); // waits for the capture thread, which must have ended by itself
    // Read after the reset, when the capture thread is gone, so a second report would already be
    // in the list.
    EXPECT_EQ(collector.stops(), std::vector<std::string>{"X server connection lost"});
}

TEST_F(XcbCaptureTest, AStoppedStreamReportsNothing) {
    Collector collector;
    auto stream = startStream(displayNamed("screen"), nativeOf(640, 480), collector);
    ASSERT_TRUE(collector.waitForPictures(1));
    stream->stopCapture();
    stream.reset();
    // Taken after the reset, since samples may still come in up to then.
    const int pictures = collector.count();
    const int idle = collector.idleCount();
    server->kill();
    // Gives an unwanted report time to arrive.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(collector.count(), pictures);
    EXPECT_EQ(collector.idleCount(), idle);
    EXPECT_TRUE(collector.stops().empty());
}

} // namespace
} // namespace kestrova

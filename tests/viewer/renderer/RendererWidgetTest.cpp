/*
 * Runs the real widget on an X display and checks what it shows by reading its framebuffer back,
 * pixel by pixel. Tiles with known colours are packed into payloads, decoded by the viewer's
 * decoder and appended to the renderer; runScheduled then delivers the queued draw pass, and
 * picture() paints and grabs the result. Unscaled tiles in native colour must match exactly, while
 * blending and colour conversion are given small tolerances. The display's colour profile is state
 * shared by the whole process: the tests at the end set it, and those above them count on a screen
 * without one.
 */
#include "viewer/renderer/RendererWidget.h"

#include "core/messages/ByteWriter.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/RootProperty.h"
#include "tests/support/TestProfiles.h"
#include "tests/viewer/renderer/GlEnvironment.h"
#include "tests/viewer/renderer/SolidBlock.h"
#include "viewer/decoding/FrameDecoder.h"
#include "viewer/renderer/GlProbe.h"

#include <QCoreApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QTest>
#include <array>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Bytes = std::vector<std::uint8_t>;
using Rgb = std::array<int, 3>;

// A solid BC7 block of a colour whose channels are all even, so it decodes to exactly that colour.
std::array<std::uint8_t, 16> solidBlock(Rgb colour) {
    // An odd channel is reported here, rather than as a puzzling pixel difference in the test that
    // uses it.
    for (const int channel : colour) {
        EXPECT_EQ(channel % 2, 0);
    }
    return test::solidBlock(colour[0], colour[1], colour[2]);
}

Bytes solidBc7Tile(Rgb colour) {
    const auto block = solidBlock(colour);
    Bytes tile;
    // A 64 × 64 tile has 16 × 16 = 256 blocks of 4 × 4 pixels, so the tile takes 256 · 16 = 4096
    // bytes.
    for (int i = 0; i < 256; ++i) {
        tile.insert(tile.end(), block.begin(), block.end());
    }
    return tile;
}

Bytes solidExactTile(Rgb colour) {
    Bytes tile;
    // Exact pixels are stored as blue, green, red and alpha, so the channels of Rgb go in back to
    // front.
    for (int i = 0; i < 64 * 64; ++i) {
        tile.insert(tile.end(), {static_cast<std::uint8_t>(colour[2]), static_cast<std::uint8_t>(colour[1]),
                                 static_cast<std::uint8_t>(colour[0]), 255});
    }
    return tile;
}

// Exact pixels that differ from each neighbour, so any shift, filtering or colour change shows.
Rgb patternAt(int x, int y, int seed) {
    // One step to the right changes red by 3, green by 4 and blue by 1, one step down changes red
    // by 5 and blue by 4, and & 255 wraps the sums into a byte. patternAt(7, 3, 9) is (21 + 15 +
    // 9, 28 + 63, 12 + 7) = (45, 91, 19).
    return {(x * 3 + y * 5 + seed) & 255, (x * 4 + seed * 7) & 255, (y * 4 + x) & 255};
}

Bytes patternTile(int seed) {
    Bytes tile;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const Rgb pixel = patternAt(x, y, seed);
            tile.insert(tile.end(), {static_cast<std::uint8_t>(pixel[2]), static_cast<std::uint8_t>(pixel[1]),
                                     static_cast<std::uint8_t>(pixel[0]), 255});
        }
    }
    return tile;
}

// A payload as the host sends it (chunks stored raw), decoded by the viewer's own decoder against `config`.
DecodedFrame decoded(std::uint32_t id, const std::vector<std::uint32_t>& tiles,
                     const std::vector<Bytes>& pixels, TileFormat format, const StreamConfig& config) {
    // The order of the writes is the payload's layout: frame id, tile count, chunk count, the tile
    // indices, the byte length of each chunk, and then the pixels of the tiles in the order in
    // which their indices were listed.
    ByteWriter out;
    // Rounded up, so a started chunk counts: if perChunk were 4, 5 tiles would give (5 + 3) / 4 =
    // 2 chunks.
    const auto chunks = (tiles.size() + static_cast<std::size_t>(format.perChunk) - 1) / format.perChunk;
    out.u32(id);
    out.u32(static_cast<std::uint32_t>(tiles.size()));
    out.u32(static_cast<std::uint32_t>(chunks));
    for (const std::uint32_t tile : tiles) {
        out.u32(tile);
    }
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        // The last chunk takes what is left, and a length is simply count · bytes because nothing
        // is compressed: 5 tiles in chunks of 4 would give one length for 4 tiles and one for 1.
        const std::size_t count =
            std::min<std::size_t>(format.perChunk, tiles.size() - chunk * format.perChunk);
        out.u32(static_cast<std::uint32_t>(count * format.bytes));
    }
    for (const Bytes& tile : pixels) {
        out.bytes(tile);
    }
    // Static, so that one pool serves all calls and is still there while a renderer or a Viewer
    // holds buffers from it.
    static ThreadPool serial(1);
    static BufferPool pool;
    return FrameDecoder::decodeTiles(out.data, format, config, pool, serial);
}

DecodedFrame solidFrame(std::uint32_t id, const StreamConfig& config, Rgb colour) {
    std::vector<std::uint32_t> tiles;
    std::vector<Bytes> pixels;
    const Bytes tile = solidBc7Tile(colour);
    for (int t = 0; t < config.tileCount(); ++t) {
        tiles.push_back(static_cast<std::uint32_t>(t));
        pixels.push_back(tile);
    }
    return decoded(id, tiles, pixels, TileFormat::bc7, config);
}

class Picture {
public:
    // The conversion fixes the byte order: in RGBA8888 a pixel is red, green, blue and alpha in
    // memory on every platform, which at() relies on.
    explicit Picture(QImage image) : image_(image.convertToFormat(QImage::Format_RGBA8888)) {}

    Rgb at(int x, int y) const {
        // constScanLine finds the start of the row, so padding between rows does no harm; x and y
        // must lie inside the image.
        const uchar* pixel = image_.constScanLine(y) + 4 * x;
        return {pixel[0], pixel[1], pixel[2]};
    }
    int width() const { return image_.width(); }
    int height() const { return image_.height(); }
    friend bool operator==(const Picture& a, const Picture& b) { return a.image_ == b.image_; }

    // Pixels in [x0, x1) × [y0, y1) that are not `colour`.
    int countOtherThan(Rgb colour, int x0, int y0, int x1, int y1) const {
        int other = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                other += at(x, y) == colour ? 0 : 1;
            }
        }
        return other;
    }

private:
    QImage image_;
};

// A renderer in a top-level window of its own, on the test's X server.
struct Viewer {
    RendererWidget widget;
    std::vector<std::vector<std::uint32_t>> reports;
    // Holding the shared pointers keeps the buffers alive, so a test can compare them with those
    // it sent.
    std::vector<std::shared_ptr<TileBuffer>> recycled;

    Viewer(int width, int height) {
        widget.renderer().onPresented = [this](const std::vector<std::uint32_t>& ids) {
            reports.push_back(ids);
        };
        widget.renderer().onRecycle = [this](std::shared_ptr<TileBuffer> buffer) {
            recycled.push_back(std::move(buffer));
        };
        widget.resize(width, height);
        show();
    }

    // A separate void function because the ASSERT macros return from where they stand and cannot
    // be used in a constructor. A test that has hidden the widget calls it again to bring it back.
    void show() {
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        // The context is set up while events are processed, so up to 100 turns are given before
        // the check below fails.
        for (int turn = 0; turn < 100 && !widget.isValid(); ++turn) {
            QCoreApplication::processEvents();
        }
        ASSERT_TRUE(widget.isValid());
        ASSERT_EQ(widget.failure(), "");
        // Showing resized the drawable, which asked for a pass of its own.
        runScheduled();
        // That pass left an empty report, which would stand before the ones a test expects.
        reports.clear();
    }

    // Runs whatever the renderer has scheduled: the queued draw pass.
    void runScheduled() { QCoreApplication::sendPostedEvents(); }

    // grabFramebuffer paints the widget again before reading, so the picture shows the state after
    // the last pass that has run.
    Picture picture() { return Picture(widget.grabFramebuffer()); }

    Renderer& renderer() { return widget.renderer(); }
};

void expectNear(Rgb actual, Rgb expected, int tolerance) {
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_LE(std::abs(actual[i] - expected[i]), tolerance)
            << "channel " << i << ": " << actual[i] << " against " << expected[i];
    }
}

constexpr Rgb black{0, 0, 0};

TEST(RendererWidget, ProbeFindsOpenGlWithBc7Textures) {
    // An empty result means that nothing is missing: OpenGL and BC7 textures are both there.
    EXPECT_EQ(GlProbe::run(), std::nullopt);
}

TEST(RendererWidget, Bc7AndExactTilesReadBackExactlyAtOneToOne) {
    const StreamConfig config{256, 128, 1, StreamColour::native}; // 4 × 2 tiles
    // The window has the size of the stream, so each picture pixel falls on one screen pixel and
    // nothing is filtered.
    Viewer viewer(256, 128);
    viewer.renderer().setPendingConfig(config);
    std::vector<std::uint32_t> tiles;
    std::vector<Bytes> pixels;
    // Each tile has a colour of its own, with even channels as solidBlock asks: tile 7 gets (140,
    // 100, 130).
    const auto colourOf = [](int tile) { return Rgb{20 * tile, 100, 200 - 10 * tile}; };
    for (int tile = 0; tile < 8; ++tile) {
        tiles.push_back(static_cast<std::uint32_t>(tile));
        pixels.push_back(solidBc7Tile(colourOf(tile)));
    }
    viewer.renderer().appendPendingFrame(decoded(1, tiles, pixels, TileFormat::bc7, config));
    // Tile 5 gets blocks and exact pixels in the same pass; the later frame must win.
    viewer.renderer().appendPendingFrame(decoded(2, {5}, {patternTile(9)}, TileFormat::bgra, config));
    viewer.runScheduled();
    EXPECT_THAT(viewer.reports, ElementsAre(ElementsAre(1U, 2U)));

    const Picture first = viewer.picture();
    ASSERT_EQ(first.width(), 256);
    for (int tile = 0; tile < 8; ++tile) {
        // Four tiles to a row: tile 5 starts at (5 % 4 · 64, 5 / 4 · 64) = (64, 64).
        const int x0 = tile % 4 * 64;
        const int y0 = tile / 4 * 64;
        if (tile == 5) {
            int wrong = 0;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    wrong += first.at(x0 + x, y0 + y) == patternAt(x, y, 9) ? 0 : 1;
                }
            }
            EXPECT_EQ(wrong, 0) << "exact tile";
        } else {
            EXPECT_EQ(first.countOtherThan(colourOf(tile), x0, y0, x0 + 64, y0 + 64), 0) << "tile " << tile;
        }
    }
    EXPECT_EQ(viewer.renderer().tileCounts().exactTiles, 1);

    // A later BC7 frame on that tile shows its blocks again.
    viewer.renderer().appendPendingFrame(
        decoded(3, {5}, {solidBc7Tile({60, 60, 60})}, TileFormat::bc7, config));
    viewer.runScheduled();
    const Picture second = viewer.picture();
    EXPECT_EQ(second.countOtherThan({60, 60, 60}, 64, 64, 128, 128), 0);
    EXPECT_EQ(second.countOtherThan(colourOf(4), 0, 64, 64, 128), 0);
    EXPECT_EQ(viewer.renderer().tileCounts().exactTiles, 0);
}

// Moving the view into another window (as moving it to another screen may) gives it a fresh context with
// no textures, and the host sends again only what changes: the picture must come back as it was.
TEST(RendererWidget, APictureSurvivesAFreshContextInAnotherWindow) {
    QWidget other; // outlives the viewer, which leaves it before it goes
    const StreamConfig config{256, 128, 1, StreamColour::native};
    Viewer viewer(256, 128);
    viewer.renderer().setPendingConfig(config);
    std::vector<std::uint32_t> tiles;
    std::vector<Bytes> pixels;
    for (int tile = 0; tile < 8; ++tile) {
        tiles.push_back(static_cast<std::uint32_t>(tile));
        pixels.push_back(solidBc7Tile({20 * tile, 100, 200 - 10 * tile}));
    }
    viewer.renderer().appendPendingFrame(decoded(1, tiles, pixels, TileFormat::bc7, config));
    viewer.renderer().appendPendingFrame(
        decoded(2, {2, 5}, {patternTile(3), patternTile(9)}, TileFormat::bgra, config));
    // Tile 2 goes back to blocks while tile 5 stays exact, so the rebuilt picture is wrong if old
    // exact pixels of tile 2 return.
    viewer.renderer().appendPendingFrame(
        decoded(3, {2}, {solidBc7Tile({60, 60, 60})}, TileFormat::bc7, config));
    viewer.runScheduled();
    const Picture before = viewer.picture();
    ASSERT_EQ(before.countOtherThan({60, 60, 60}, 128, 0, 192, 64), 0);
    // Tile 5 starts at (64, 64), so this is pixel (7, 3) of its pattern, (45, 91, 19).
    ASSERT_EQ(before.at(64 + 7, 64 + 3), patternAt(7, 3, 9));

    QOpenGLContext* first = viewer.widget.context();
    ASSERT_NE(first, nullptr);
    bool firstGone = false;
    // Without this signal the test could pass on the old context and its textures, and prove
    // nothing.
    QObject::connect(first, &QOpenGLContext::aboutToBeDestroyed, [&] { firstGone = true; });
    viewer.widget.setParent(&other);
    other.resize(256, 128);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    for (int turn = 0; turn < 100 && !viewer.widget.isValid(); ++turn) {
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(firstGone);
    ASSERT_TRUE(viewer.widget.isValid());
    viewer.runScheduled();

    EXPECT_TRUE(viewer.picture() == before);
    EXPECT_EQ(viewer.renderer().tileCounts().exactTiles, 1);

    // And the stream carries on into the new context.
    viewer.renderer().appendPendingFrame(
        decoded(4, {0}, {solidExactTile({250, 10, 30})}, TileFormat::bgra, config));
    viewer.runScheduled();
    const Picture after = viewer.picture();
    EXPECT_EQ(after.countOtherThan({250, 10, 30}, 0, 0, 64, 64), 0);
    EXPECT_EQ(after.at(64 + 7, 64 + 3), patternAt(7, 3, 9));
    // The widget is a member of viewer, so other must not be left as the parent that would delete
    // it.
    viewer.widget.setParent(nullptr);
}

TEST(RendererWidget, MaskRowsOfAnOddTileCountLandWhereTheyBelong) {
    // 1920 × 1080: 30 tiles across, so mask rows are 30 bytes, not a multiple of four.
    const StreamConfig config{1920, 1080, 1, StreamColour::native};
    Viewer viewer(1920, 1080);
    viewer.renderer().setPendingConfig(config);
    const Rgb blocks{40, 80, 120};
    const Rgb exact{250, 10, 30};
    viewer.renderer().appendPendingFrame(solidFrame(1, config, blocks));
    // Tile 31 is column 1, row 1, in the second mask row. OpenGL takes the rows of an upload to
    // start at multiples of four bytes unless told otherwise; 30-byte rows would then be read as
    // 32, and each mask row would slip by two more tiles than the one above it.
    viewer.renderer().appendPendingFrame(decoded(2, {31}, {solidExactTile(exact)}, TileFormat::bgra, config));
    viewer.runScheduled();

    const Picture picture = viewer.picture();
    EXPECT_EQ(picture.countOtherThan(exact, 64, 64, 128, 128), 0);
    for (int tile = 0; tile < config.tileCount(); ++tile) {
        const Rgb centre = picture.at(tile % 30 * 64 + 32, std::min(tile / 30 * 64 + 32, 1079));
        EXPECT_EQ(centre, tile == 31 ? exact : blocks) << "tile " << tile;
    }
    // One pixel outside each edge of tile 31, which covers 64 to 127 both ways: left, right, above
    // and below.
    for (const auto& [x, y] :
         {std::pair{63, 64}, std::pair{128, 64}, std::pair{64, 63}, std::pair{64, 128}}) {
        EXPECT_EQ(picture.at(x, y), blocks) << x << ", " << y;
    }
}

TEST(RendererWidget, HiddenWidgetStillUploadsAndReports) {
    const StreamConfig config{256, 128, 1, StreamColour::native};
    Viewer viewer(256, 128);
    // A hidden widget is not painted, so uploads and reports must come from the draw pass itself
    // and not wait for a paint.
    viewer.widget.hide();
    QCoreApplication::processEvents();

    viewer.renderer().setPendingConfig(config);
    for (std::uint32_t id = 1; id <= 3; ++id) {
        const Rgb colour{static_cast<int>(id) * 40, 0, 0};
        viewer.renderer().appendPendingFrame(
            decoded(id, {id - 1}, {solidBc7Tile(colour)}, TileFormat::bc7, config));
    }
    viewer.runScheduled();
    viewer.renderer().requestDraw();
    viewer.runScheduled();
    EXPECT_THAT(viewer.reports, ElementsAre(ElementsAre(1U, 2U, 3U), IsEmpty()));
    EXPECT_EQ(viewer.recycled.size(), 3U);

    // Called after the reports are checked, because show clears them.
    viewer.show();
    const Picture picture = viewer.picture();
    EXPECT_EQ(picture.at(32, 32), (Rgb{40, 0, 0}));
    EXPECT_EQ(picture.at(96, 32), (Rgb{80, 0, 0}));
    EXPECT_EQ(picture.at(160, 32), (Rgb{120, 0, 0}));
    // No frame brought tile 3, so it shows the empty picture.
    EXPECT_EQ(picture.at(224, 32), black);
}

TEST(RendererWidget, FrameOfAnEarlierGridIsSkippedAcrossAResize) {
    struct Case {
        StreamConfig before;
        std::uint32_t tile;
        StreamConfig after;
    };
    // The last two cases have an index that is valid in the new grid but names another place: tile
    // 1 moves from column 0, row 1 to column 1, row 0, and tile 3 from column 1, row 1 of a 2 × 2
    // grid to column 3, row 0 of a 4 × 4 one.
    const Case cases[] = {
        {{256, 128, 1, StreamColour::native}, 7, {64, 64, 2, StreamColour::native}},   // beyond the new grid
        {{64, 128, 1, StreamColour::native}, 1, {128, 64, 2, StreamColour::native}},   // same count, turned
        {{128, 128, 1, StreamColour::native}, 3, {256, 256, 2, StreamColour::native}}, // inside, elsewhere
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        Viewer viewer(256, 256);
        viewer.renderer().setPendingConfig(c.before);
        viewer.runScheduled();
        // Decoded against the old configuration, where the index is valid, and taken by the
        // renderer in the same pass as the new one.
        const DecodedFrame stale = decoded(9, {c.tile}, {patternTile(1)}, TileFormat::bgra, c.before);
        const DecodedFrame staleBlocks =
            decoded(10, {c.tile}, {solidBc7Tile({200, 200, 200})}, TileFormat::bc7, c.before);
        viewer.renderer().appendPendingFrame(stale);
        viewer.renderer().appendPendingFrame(staleBlocks);
        viewer.renderer().setPendingConfig(c.after);
        viewer.runScheduled();

        EXPECT_THAT(viewer.reports.back(), ElementsAre(9U, 10U));
        ASSERT_EQ(viewer.recycled.size(), 2U);
        EXPECT_EQ(viewer.recycled[0], stale.buffer);
        EXPECT_EQ(viewer.renderer().tileCounts().exactTiles, 0);
        const Picture picture = viewer.picture();
        // Bars and empty picture are both black, so a misplaced tile would show wherever it landed
        // in the window.
        EXPECT_EQ(picture.countOtherThan(black, 0, 0, 256, 256), 0);
    }
}

TEST(RendererWidget, PictureIsFittedOnWholePixelsWithBlackBars) {
    struct Case {
        int width;
        int height;
        int x;
        int y;
        int fittedWidth;
        int fittedHeight;
    };
    // For 1280 × 1024 the height decides: 1440 / 1024 = 1.40625, 1280 · 1.40625 = 1800 and (2560 −
    // 1800) / 2 = 380. For 2560 × 1080 the width decides with scale 1, and (1440 − 1080) / 2 =
    // 180.
    const Case cases[] = {
        {1920, 1200, 128, 0, 2304, 1440},
        {1920, 1080, 0, 0, 2560, 1440},
        {1280, 1024, 380, 0, 1800, 1440},
        {2560, 1080, 0, 180, 2560, 1080},
    };
    // One window serves all cases, so the bars of one case must also cover what the previous one
    // painted there.
    Viewer viewer(2560, 1440);
    const Rgb colour{100, 150, 200};
    std::uint32_t id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const StreamConfig config{c.width, c.height, 1, StreamColour::native};
        viewer.renderer().setPendingConfig(config);
        viewer.renderer().appendPendingFrame(solidFrame(++id, config, colour));
        viewer.runScheduled();
        const Picture picture = viewer.picture();
        // right and bottom are the last pixels inside the picture. A picture placed on a fraction
        // of a pixel would blend its edge with the black bar and miss the colour at the points
        // below.
        const int right = c.x + c.fittedWidth - 1;
        const int bottom = c.y + c.fittedHeight - 1;
        const int middleX = c.x + c.fittedWidth / 2;
        const int middleY = c.y + c.fittedHeight / 2;
        for (const auto& [x, y] :
             {std::pair{c.x, middleY}, std::pair{right, middleY}, std::pair{middleX, c.y},
              std::pair{middleX, bottom}, std::pair{c.x, c.y}, std::pair{right, bottom}}) {
            EXPECT_EQ(picture.at(x, y), colour) << x << ", " << y;
        }
        if (c.x > 0) {
            EXPECT_EQ(picture.countOtherThan(black, 0, 0, c.x, 1440), 0);
            EXPECT_EQ(picture.countOtherThan(black, right + 1, 0, 2560, 1440), 0);
        }
        if (c.y > 0) {
            EXPECT_EQ(picture.countOtherThan(black, 0, 0, 2560, c.y), 0);
            EXPECT_EQ(picture.countOtherThan(black, 0, bottom + 1, 2560, 1440), 0);
        }
    }
}

TEST(RendererWidget, ExactTilesDoNotBleedStaleNeighboursWhenScaled) {
    // Tile 1 was exact green and has gone back to BC7 blue; the exact texture still holds the green.
    const StreamConfig config{128, 64, 1, StreamColour::native};
    Viewer viewer(200, 100); // scaled: linear sampling
    viewer.renderer().setPendingConfig(config);
    viewer.renderer().appendPendingFrame(
        decoded(1, {0, 1}, {solidBc7Tile({0, 0, 254}), solidBc7Tile({0, 0, 254})}, TileFormat::bc7, config));
    viewer.renderer().appendPendingFrame(decoded(
        2, {0, 1}, {solidExactTile({255, 0, 0}), solidExactTile({0, 255, 0})}, TileFormat::bgra, config));
    viewer.renderer().appendPendingFrame(
        decoded(3, {1}, {solidBc7Tile({0, 0, 254})}, TileFormat::bc7, config));
    viewer.runScheduled();

    const Picture picture = viewer.picture();
    // Red (255, 0, 0) and blue (0, 0, 254) have no green, so any green at all comes from the stale
    // texels of tile 1.
    int green = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            green += picture.at(x, y)[1] != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(green, 0);
    // The scale is 200 / 128 = 1.5625. 10 / 1.5625 = 6.4 lies in tile 0 and 190 / 1.5625 = 121.6
    // in tile 1, both well away from the seam at x = 100.
    EXPECT_EQ(picture.at(10, 50), (Rgb{255, 0, 0}));
    EXPECT_EQ(picture.at(190, 50), (Rgb{0, 0, 254}));
}

TEST(RendererWidget, PointerIsBlendedWherePositionAndHotSpotPutIt) {
    const StreamConfig config{256, 128, 1, StreamColour::native};
    Viewer viewer(256, 128);
    viewer.renderer().setPendingConfig(config);
    std::vector<Bytes> pixels;
    for (int tile = 0; tile < 8; ++tile) {
        pixels.push_back(patternTile(tile));
    }
    viewer.renderer().appendPendingFrame(
        decoded(1, {0, 1, 2, 3, 4, 5, 6, 7}, pixels, TileFormat::bgra, config));
    viewer.runScheduled();
    const Picture plain = viewer.picture();

    // Fully transparent: the picture stays bit for bit.
    viewer.renderer().setPendingCursorImage(CursorImage{16, 16, 3, 3, Bytes(16 * 16 * 4, 0)});
    viewer.renderer().setCursor(CursorState{100, 50, true});
    viewer.runScheduled();
    // With premultiplied pixels, all zeros add nothing and take nothing from the picture below.
    EXPECT_TRUE(viewer.picture() == plain);

    // One opaque white pixel at (1, 2) of the image, hot spot (1, 1), pointer at (50, 60): it lands at
    // (50 − 1 + 1, 60 − 1 + 2) = (50, 61). A half-covered premultiplied red pixel at (3, 0) lands at (52,
    // 59).
    Bytes image(4 * 4 * 4, 0);
    const auto set = [&](int x, int y, std::array<std::uint8_t, 4> rgba) {
        // The image is stored row by row as red, green, blue and alpha, so pixel (1, 2) starts at
        // byte (2 · 4 + 1) · 4 = 36.
        std::copy(rgba.begin(), rgba.end(), image.begin() + (y * 4 + x) * 4);
    };
    set(1, 2, {255, 255, 255, 255});
    set(3, 0, {100, 0, 0, 128});
    viewer.renderer().setPendingCursorImage(CursorImage{4, 4, 1, 1, image});
    viewer.renderer().setCursor(CursorState{50, 60, true});
    viewer.runScheduled();
    const Picture withPointer = viewer.picture();
    EXPECT_EQ(withPointer.at(50, 61), (Rgb{255, 255, 255}));
    const Rgb under = plain.at(52, 59);
    // The source is already multiplied by its coverage, so it is added whole and the picture is
    // scaled by 127 / 255. The pixel below is (195, 208, 32), which gives (100 + 97, 103, 15).
    const auto over = [](int source, int destination) { return source + destination * (255 - 128) / 255; };
    expectNear(withPointer.at(52, 59), {over(100, under[0]), over(0, under[1]), over(0, under[2])}, 1);
    int changed = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            changed += withPointer.at(x, y) == plain.at(x, y) ? 0 : 1;
        }
    }
    // The 14 transparent pixels of the image leave the picture alone, so the two set above are all
    // that changes.
    EXPECT_EQ(changed, 2);

    // Hidden: the picture alone again.
    viewer.renderer().setCursor(CursorState{50, 60, false});
    viewer.runScheduled();
    EXPECT_TRUE(viewer.picture() == plain);
}

TEST(RendererWidget, OverlayIsBlendedOverThePictureAndPointerWhereItIsPlaced) {
    const StreamConfig config{256, 128, 1, StreamColour::native};
    Viewer viewer(256, 128);
    viewer.renderer().setPendingConfig(config);
    viewer.renderer().appendPendingFrame(solidFrame(1, config, {40, 80, 120}));
    viewer.renderer().setPendingCursorImage(CursorImage{2, 2, 0, 0, Bytes(2 * 2 * 4, 255)});
    viewer.renderer().setCursor(CursorState{30, 20, true});
    viewer.runScheduled();
    const Picture plain = viewer.picture();
    ASSERT_EQ(plain.at(30, 20), (Rgb{255, 255, 255}));

    // 20 × 10 at (25, 15): an opaque red left half, a half-covered blue right half (as the toolkit paints
    // a translucent panel, premultiplied).
    QImage overlay(20, 10, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            overlay.setPixel(x, y, x < 10 ? qRgba(255, 0, 0, 255) : qRgba(0, 0, 128, 128));
        }
    }
    viewer.widget.setOverlay(overlay, QPoint(25, 15));
    viewer.runScheduled();
    const Picture shown = viewer.picture();
    EXPECT_EQ(shown.at(30, 20), (Rgb{255, 0, 0})); // over the pointer
    EXPECT_EQ(shown.at(25, 15), (Rgb{255, 0, 0}));
    const auto over = [](int source, int destination) { return source + destination * (255 - 128) / 255; };
    // (40, 24) is pixel (15, 9) of the overlay, in its blue half: (19, 39, 128 + 59) is expected.
    expectNear(shown.at(40, 24), {over(0, 40), over(0, 80), over(128, 120)}, 1);
    int changed = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            changed += shown.at(x, y) == plain.at(x, y) ? 0 : 1;
        }
    }
    // All of the overlay's 200 pixels differ from what was there, and nothing outside them does.
    EXPECT_EQ(changed, 20 * 10);

    // Gone: the picture alone again.
    viewer.widget.setOverlay(QImage(), QPoint());
    viewer.runScheduled();
    EXPECT_TRUE(viewer.picture() == plain);
}

TEST(RendererWidget, PointerScalesWithThePicture) {
    const StreamConfig config{256, 128, 1, StreamColour::native};
    Viewer viewer(512, 256); // scale 2
    viewer.renderer().setPendingConfig(config);
    const Rgb colour{30, 60, 90};
    viewer.renderer().appendPendingFrame(solidFrame(1, config, colour));
    viewer.renderer().setPendingCursorImage(CursorImage{4, 4, 0, 0, Bytes(4 * 4 * 4, 255)});
    viewer.renderer().setCursor(CursorState{50, 30, true});
    viewer.runScheduled();

    // (50, 30) at scale 2 is (100, 60); 4 × 4 image pixels become 8 × 8.
    const Picture picture = viewer.picture();
    // All 64 pixels must be fully white: scaled sampling that read past the image's edge would
    // fade the outer ones. The four areas below cover the rest of the window, above, below, left
    // and right of the pointer.
    EXPECT_EQ(picture.countOtherThan({255, 255, 255}, 100, 60, 108, 68), 0);
    EXPECT_EQ(picture.countOtherThan(colour, 0, 0, 512, 60), 0);
    EXPECT_EQ(picture.countOtherThan(colour, 0, 68, 512, 256), 0);
    EXPECT_EQ(picture.countOtherThan(colour, 0, 60, 100, 68), 0);
    EXPECT_EQ(picture.countOtherThan(colour, 108, 60, 512, 68), 0);
}

TEST(RendererWidget, DisplayP3StreamIsConvertedForAnSrgbScreen) {
    const StreamConfig p3{128, 64, 1, StreamColour::displayP3};
    Viewer viewer(128, 64);
    viewer.renderer().setPendingConfig(p3);
    const Rgb colour{200, 100, 50};
    // Display P3 and sRGB share white point and tone curve, so a grey keeps its value in either.
    const Rgb grey{128, 128, 128};
    viewer.renderer().appendPendingFrame(
        decoded(1, {0, 1}, {solidExactTile(colour), solidExactTile(grey)}, TileFormat::bgra, p3));
    viewer.runScheduled();
    const Picture converted = viewer.picture();
    const Rgb expected = test::displayP3ToSrgb8(colour);
    // If the conversion left this colour alone, an unconverted picture would pass as well.
    ASSERT_NE(expected, colour);
    expectNear(converted.at(32, 32), expected, 2);
    expectNear(converted.at(96, 32), grey, 1);

    // The same stream in native colour: drawn as it is, picture kept.
    viewer.renderer().setPendingConfig(StreamConfig{128, 64, 2, StreamColour::native});
    // The tiles are not sent again, so the conversion has to happen at painting, and the stored
    // pixels must still be the streamed ones.
    viewer.runScheduled();
    const Picture native = viewer.picture();
    EXPECT_EQ(native.at(32, 32), colour);
    EXPECT_EQ(native.at(96, 32), grey);
}

// sRGB colours all over the cube, the corners and edges among them, where a Display P3 stream of them has
// one channel near black while the others are not.
std::vector<Rgb> srgbColours(int count) {
    std::vector<Rgb> colours;
    // 12 · 12 · 5 = 720 fixed colours come first; a smaller count would still return them all.
    const int levels[] = {0, 1, 2, 5, 26, 64, 128, 200, 250, 252, 254, 255};
    for (const int red : levels) {
        for (const int green : levels) {
            for (const int blue : {0, 1, 26, 128, 255}) {
                colours.push_back({red, green, blue});
            }
        }
    }
    // A fixed seed gives the same colours in each run. The state wraps at 32 bits, and its top
    // byte is used because the low bits of such a generator repeat after short periods.
    std::uint32_t state = 2024;
    while (static_cast<int>(colours.size()) < count) {
        Rgb colour{};
        for (int& channel : colour) {
            state = state * 1664525U + 1013904223U;
            channel = static_cast<int>(state >> 24);
        }
        colours.push_back(colour);
    }
    return colours;
}

TEST(RendererWidget, SrgbPictureStreamedInDisplayP3ComesBackOnAnSrgbScreen) {
    // Neither side has a profile: the host converts its sRGB pixels to Display P3 and this screen, sRGB
    // too, shows what LittleCMS makes of the streamed values. Those are only eight bits of Display P3, so a
    // colour with one channel near black and others bright comes back a few levels off even then; every
    // pixel is held to the exact conversion of what was streamed, and greys to the host's own pixels.
    const std::vector<Rgb> colours = srgbColours(64 * 64);
    Bytes tile;
    for (const Rgb& colour : colours) {
        tile.insert(tile.end(), {static_cast<std::uint8_t>(colour[2]), static_cast<std::uint8_t>(colour[1]),
                                 static_cast<std::uint8_t>(colour[0]), 255});
    }
    const ColourConverter host({});
    ASSERT_TRUE(host.sourceIsSrgb());
    // Converts in place with 64 · 4 = 256 bytes to a row: from here tile holds what is streamed,
    // and colours the original sRGB values.
    host.convert(tile.data(), 64 * 4, 0, 0, 64, 64);

    const StreamConfig p3{64, 64, 1, StreamColour::displayP3};
    Viewer viewer(64, 64);
    viewer.renderer().setPendingConfig(p3);
    viewer.renderer().appendPendingFrame(decoded(1, {0}, {tile}, TileFormat::bgra, p3));
    viewer.runScheduled();
    const Picture shown = viewer.picture();
    // The worst channel of 4096 colours is kept, so a failure gives one message with its colour
    // rather than thousands.
    int worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const Rgb at = shown.at(static_cast<int>(i % 64), static_cast<int>(i / 64));
        const Rgb streamed{tile[i * 4 + 2], tile[i * 4 + 1], tile[i * 4]};
        const Rgb exact = test::displayP3ToSrgb8(streamed);
        const Rgb& source = colours[i];
        const bool grey = source[0] == source[1] && source[1] == source[2];
        for (std::size_t channel = 0; channel < 3; ++channel) {
            // Greys survive the trip through Display P3, so they are measured against the source
            // too, and the larger error counts.
            const int error = std::max(std::abs(at[channel] - exact[channel]),
                                       grey ? std::abs(at[channel] - source[channel]) : 0);
            if (error > worst) {
                worst = error;
                worstAt = i;
            }
        }
    }
    const Rgb& source = colours[worstAt];
    const Rgb at = shown.at(static_cast<int>(worstAt % 64), static_cast<int>(worstAt / 64));
    EXPECT_LE(worst, 1) << "source " << source[0] << "," << source[1] << "," << source[2] << ", shown "
                        << at[0] << "," << at[1] << "," << at[2];
}

// A solid Display P3 tile of `colour` streamed to the screen as its profile now says; what it shows.
Rgb shownOfDisplayP3Tile(Rgb colour) {
    const StreamConfig p3{64, 64, 1, StreamColour::displayP3};
    // A new Viewer for each call, so the display's profile has to be set before calling.
    Viewer viewer(64, 64);
    viewer.renderer().setPendingConfig(p3);
    viewer.renderer().appendPendingFrame(decoded(1, {0}, {solidExactTile(colour)}, TileFormat::bgra, p3));
    viewer.runScheduled();
    return viewer.picture().at(32, 32);
}

TEST(RendererWidget, DisplayP3StreamReachesAScreenDescribedByTables) {
    // An sRGB screen whose profile has tables only: the picture goes through the three-dimensional table.
    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", test::srgbProfileBytesInTables());
    const Rgb colour{200, 100, 50};
    const Rgb expected = test::displayP3ToSrgb8(colour);
    ASSERT_NE(expected, colour);
    // Values between the table's points are interpolated, hence a tolerance of 3 rather than the 2
    // of the test without a profile.
    expectNear(shownOfDisplayP3Tile(colour), expected, 3);
}

TEST(RendererWidget, DisplayP3StreamFollowsTheScreenProfile) {
    // The screen itself is Display P3: nothing to convert.
    test::setRootProperty(test::glDisplay(), "_ICC_PROFILE", test::displayP3ProfileBytes());
    const Rgb colour{200, 100, 50};
    // Converted to sRGB this colour would change, as the test above asserts, so a needless
    // conversion shows here.
    expectNear(shownOfDisplayP3Tile(colour), colour, 1);
}

} // namespace
} // namespace kestrova

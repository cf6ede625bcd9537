/*
 * Drives Renderer against a recording device, so uploads, clears and draws can be checked as data.
 * Configurations, frames and pointer changes are handed in and wait; drawPass applies them, sends
 * tiles and the mask to the device, and gives ids and buffers back through onPresented and
 * onRecycle. render then paints the current state for a given drawable size. Some tests take the
 * device away and bring it back with deviceLost and deviceRestored, to check that the picture is
 * rebuilt from tiles held in memory.
 */
#include "viewer/renderer/Renderer.h"

#include "tests/fakes/RecordingDevice.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::RecordingDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Upload = RecordingDevice::Upload;
using Sampling = RenderDevice::Sampling;

// 1080 / 64 = 16.875, so 17 tile rows are needed and the grid has 30 · 17 = 510 tiles; the last
// row reaches past the picture to texel 1088.
const StreamConfig hd{1920, 1080, 7, StreamColour::native}; // 30 × 17 tiles
const TileGrid hdGrid = TileGrid::of(hd);

// A decoded frame whose k-th tile starts with the byte `first + k`, so uploads show which tile went where.
DecodedFrame frame(std::uint32_t id, std::vector<std::uint32_t> tiles, TileFormat format = TileFormat::bc7,
                   TileGrid grid = hdGrid, std::uint8_t first = 1) {
    // The buffer has room for at least one tile, so a frame with an empty tile list still has a
    // buffer to recycle.
    auto buffer = std::make_shared<TileBuffer>(std::max<std::size_t>(tiles.size(), 1) * format.bytes);
    buffer->exact = format != TileFormat::bc7;
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        buffer->pointer()[k * format.bytes] = static_cast<std::uint8_t>(first + k);
    }
    return DecodedFrame{id, std::move(tiles), std::move(buffer), 100, format, grid};
}

// The schedule callback only counts, so no pass runs by itself and each test calls drawPass where
// it wants one. The device is declared before the renderer that refers to it, so it outlives the
// renderer.
struct RendererTest : ::testing::Test {
    RecordingDevice device;
    int scheduled = 0;
    Renderer renderer{device, [this] { ++scheduled; }};
    std::vector<std::vector<std::uint32_t>> reports;
    // Raw addresses, for comparing identity: the shared pointer given to the callback ends with
    // it, so these are not for reading through.
    std::vector<TileBuffer*> recycled;

    RendererTest() {
        renderer.onPresented = [this](const std::vector<std::uint32_t>& ids) { reports.push_back(ids); };
        renderer.onRecycle = [this](std::shared_ptr<TileBuffer> buffer) { recycled.push_back(buffer.get()); };
    }

    // Brings a configuration in and forgets the empty report and the blank mask of that pass, so a
    // test counts from its own first frame. Other records, such as picturesCreated, keep what the
    // pass added.
    void start(const StreamConfig& config = hd) {
        renderer.setPendingConfig(config);
        renderer.drawPass();
        reports.clear();
        device.maskUploads.clear();
    }
};

TEST_F(RendererTest, FramesTakenInOnePassAreUploadedRecycledAndReportedInArrivalOrder) {
    start();
    std::vector<TileBuffer*> buffers;
    for (const DecodedFrame& next :
         {frame(10, {0, 1}, TileFormat::bc7, hdGrid, 1), frame(11, {31}, TileFormat::bgra, hdGrid, 20),
          frame(12, {1}, TileFormat::bc7, hdGrid, 30)}) {
        buffers.push_back(next.buffer.get());
        renderer.appendPendingFrame(next);
    }
    renderer.drawPass();

    EXPECT_THAT(reports, ElementsAre(ElementsAre(10U, 11U, 12U)));
    EXPECT_EQ(recycled, buffers);
    // Tile 31 in a grid 30 wide is column 1, row 1. Tile 1 is sent twice, first with byte 2 and
    // then with byte 30, and this order is what leaves the newer blocks in the texture.
    EXPECT_THAT(device.uploads,
                ElementsAre(Upload{TileFormat::bc7, 0, 0, 1}, Upload{TileFormat::bc7, 1, 0, 2},
                            Upload{TileFormat::bgra, 1, 1, 20}, Upload{TileFormat::bc7, 1, 0, 30}));

    // A pass with nothing pending still reports, with an empty list.
    renderer.drawPass();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_THAT(reports[1], IsEmpty());
}

TEST_F(RendererTest, DrawRequestsAreCoalescedUntilThePassStarts) {
    // A draw request, a pointer move and a new frame each ask for a pass, but while one is waiting
    // to run they add no second one.
    renderer.requestDraw();
    renderer.setCursor(CursorState{1, 2, true});
    renderer.appendPendingFrame(frame(1, {0}));
    EXPECT_EQ(scheduled, 1);

    // A request during the pass (here from the report) schedules exactly one more.
    renderer.onPresented = [this](const std::vector<std::uint32_t>&) {
        renderer.requestDraw();
        renderer.requestDraw();
    };
    // onPresented runs inside this call. The waiting pass must count as started by then, or the
    // two requests would be swallowed and whatever caused them would not be drawn; together they
    // still make one new pass, 1 + 1 = 2.
    renderer.drawPass();
    EXPECT_EQ(scheduled, 2);
}

TEST_F(RendererTest, MaskFollowsTheLastFormatOfEachTileAndFeedsTheCounters) {
    start();
    ASSERT_EQ(renderer.mask().size(), 510U);
    EXPECT_EQ(renderer.tileCounts().maskTiles, 510);
    EXPECT_EQ(renderer.tileCounts().exactTiles, 0);

    // Tiles 5, 6 and 31 become exact, which makes 3; the BC7 frame with 6 and 100 then takes 6
    // away and leaves 2, while 100 was showing blocks already.
    renderer.appendPendingFrame(frame(1, {5, 6, 31}, TileFormat::bgra));
    renderer.drawPass();
    EXPECT_EQ(renderer.tileCounts().exactTiles, 3);
    ASSERT_EQ(device.maskUploads.size(), 1U);
    // The mask has one byte per tile in tile order, 1 for exact pixels and 0 for blocks.
    EXPECT_EQ(device.maskUploads[0][31], 1);
    EXPECT_TRUE(device.exact);

    // A BC7 frame on one of them switches it back.
    renderer.appendPendingFrame(frame(2, {6, 100}));
    renderer.drawPass();
    EXPECT_EQ(renderer.tileCounts().exactTiles, 2);
    ASSERT_EQ(device.maskUploads.size(), 2U);
    EXPECT_EQ(device.maskUploads[1][6], 0);
    EXPECT_EQ(device.maskUploads[1][5], 1);

    // Nothing changed: the mask is not sent again.
    renderer.appendPendingFrame(frame(3, {6}));
    renderer.drawPass();
    EXPECT_EQ(device.maskUploads.size(), 2U);
}

TEST_F(RendererTest, ConfigurationOfTheSameSizeKeepsPictureAndMask) {
    start();
    renderer.appendPendingFrame(frame(1, {3}, TileFormat::bgra));
    renderer.drawPass();

    renderer.setPendingConfig(StreamConfig{1920, 1080, 8, StreamColour::displayP3});
    renderer.drawPass();
    EXPECT_EQ(device.picturesCreated, 1);
    EXPECT_EQ(renderer.mask()[3], 1);
    EXPECT_EQ(renderer.config()->token, 8U);
    EXPECT_EQ(device.colour, StreamColour::displayP3);

    // Token and size repeat here and the colour alone differs, so a configuration must not be
    // passed over because its token is known.
    renderer.setPendingConfig(StreamConfig{1920, 1080, 8, StreamColour::native});
    renderer.drawPass();
    EXPECT_EQ(device.colour, StreamColour::native);

    // Another size starts from an empty picture.
    renderer.setPendingConfig(StreamConfig{1280, 720, 9, StreamColour::native});
    renderer.drawPass();
    EXPECT_EQ(device.picturesCreated, 2);
    // 720 / 64 = 11.25 needs 12 tile rows, so the picture is 12 · 64 = 768 texels high and the
    // mask has 20 · 12 = 240 entries.
    EXPECT_EQ(device.picture, (std::pair{1280, 768}));
    EXPECT_EQ(renderer.mask(), std::vector<std::uint8_t>(20 * 12, 0));
    EXPECT_EQ(renderer.tileCounts().exactTiles, 0);
    EXPECT_EQ(device.maskUploads.back(), std::vector<std::uint8_t>(20 * 12, 0));
}

TEST_F(RendererTest, FramesThatCannotBePlacedAreStillRecycledAndReported) {
    struct Case {
        const char* name;
        std::optional<StreamConfig> config;
        DecodedFrame frame;
    };
    // In the turned case the 128 × 64 stream has two tiles side by side, while the frame's grid
    // has two on top of each other. Tile 1 is column 0, row 1 there but column 1, row 0 now, so a
    // range check on the index would let it through; the grids themselves must agree.
    const Case cases[] = {
        {"no configuration yet", std::nullopt, frame(1, {0})},
        // Decoded before a resize that the same pass applies: tile 3 of a 2 × 2 grid is outside 1 × 1.
        {"grid of an earlier, larger stream", StreamConfig{64, 64, 1},
         frame(2, {3}, TileFormat::bc7, {2, 2})},
        // Same number of tiles, other shape: in range, yet another place.
        {"grid of the same size turned", StreamConfig{128, 64, 1}, frame(3, {1}, TileFormat::bc7, {1, 2})},
        {"exact grid of an earlier stream", StreamConfig{64, 64, 1}, frame(4, {3}, TileFormat::bgra, {2, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice fresh;
        Renderer subject(fresh, [] {});
        std::vector<std::vector<std::uint32_t>> seen;
        std::vector<TileBuffer*> back;
        subject.onPresented = [&](const std::vector<std::uint32_t>& ids) { seen.push_back(ids); };
        subject.onRecycle = [&](std::shared_ptr<TileBuffer> buffer) { back.push_back(buffer.get()); };
        // The frame goes in before the configuration, yet one pass takes both and applies the
        // configuration first, so the frame meets a grid it was not decoded for.
        subject.appendPendingFrame(c.frame);
        if (c.config) {
            subject.setPendingConfig(*c.config);
        }
        subject.drawPass();
        EXPECT_THAT(fresh.uploads, IsEmpty());
        EXPECT_THAT(seen, ElementsAre(ElementsAre(c.frame.id)));
        EXPECT_THAT(back, ElementsAre(c.frame.buffer.get()));
        EXPECT_EQ(subject.tileCounts().exactTiles, 0);
    }
}

TEST_F(RendererTest, TileIndicesOutsideTheGridAreSkipped) {
    start(StreamConfig{128, 128, 1}); // 2 × 2
    // Index 4 is the first past a 2 × 2 grid, and 0xFFFFFFFF would turn into −1 as a signed 32-bit
    // number, so both ends of the range matter. Tile 3 is second in the list and arrives with byte
    // 2: a skipped tile still takes up its place in the buffer.
    renderer.appendPendingFrame(frame(1, {4, 3, 0xFFFFFFFF}, TileFormat::bgra, {2, 2}, 1));
    renderer.drawPass();
    EXPECT_THAT(device.uploads, ElementsAre(Upload{TileFormat::bgra, 1, 1, 2}));
    EXPECT_EQ(renderer.mask(), (std::vector<std::uint8_t>{0, 0, 0, 1}));
}

TEST_F(RendererTest, ExactTextureThatCannotBeMadeSkipsOnlyRefines) {
    start();
    // The refusal affects exact tiles alone. The BC7 frame of the same pass is uploaded, both
    // frames are reported and recycled, and tile 2 must not count as exact, as it would then rely
    // on a texture that does not exist.
    device.refuseExact = true;
    renderer.appendPendingFrame(frame(1, {2}, TileFormat::bgra));
    renderer.appendPendingFrame(frame(2, {3}));
    renderer.drawPass();
    EXPECT_THAT(device.uploads, ElementsAre(Upload{TileFormat::bc7, 3, 0, 1}));
    EXPECT_THAT(reports, ElementsAre(ElementsAre(1U, 2U)));
    EXPECT_EQ(recycled.size(), 2U);
    EXPECT_EQ(renderer.tileCounts().exactTiles, 0);
}

TEST_F(RendererTest, ResetHandsPendingBuffersBackAtOnceAndDropsThePicture) {
    start();
    renderer.setPendingCursorImage(CursorImage{2, 2, 0, 0, std::vector<std::uint8_t>(16, 255)});
    renderer.setCursor(CursorState{10, 10, true});
    renderer.appendPendingFrame(frame(1, {0}, TileFormat::bgra));
    renderer.drawPass();
    ASSERT_EQ(renderer.tileCounts().exactTiles, 1);

    const DecodedFrame waiting = frame(2, {1});
    renderer.appendPendingFrame(waiting);
    // A configuration still waiting has to go with the reset, or the next pass would bring up a
    // 640 × 480 picture after all.
    renderer.setPendingConfig(StreamConfig{640, 480, 2});
    renderer.reset();
    // Back on the caller's thread before any pass, and never reported.
    EXPECT_EQ(recycled.back(), waiting.buffer.get());

    reports.clear();
    renderer.drawPass();
    EXPECT_THAT(reports, ElementsAre(IsEmpty()));
    EXPECT_FALSE(renderer.config().has_value());
    EXPECT_FALSE(device.picture.has_value());
    EXPECT_EQ(renderer.tileCounts().maskTiles, 0);
    EXPECT_EQ(renderer.tileCounts().exactTiles, 0);
    renderer.render(1920, 1080);
    EXPECT_THAT(device.pictureCopies, IsEmpty());
    EXPECT_EQ(device.clears, 1);

    // The pointer image survives; the pointer stays hidden until a position arrives.
    start();
    renderer.render(1920, 1080);
    EXPECT_EQ(device.pictureCopies.size(), 1U);
    EXPECT_THAT(device.cursorDraws, IsEmpty());
    renderer.setCursor(CursorState{10, 10, true});
    renderer.drawPass();
    renderer.render(1920, 1080);
    EXPECT_EQ(device.cursorDraws.size(), 1U);
    // One pointer image was sent in the whole test: it stayed on the device across the reset, so a
    // new position is enough to draw it.
    EXPECT_EQ(device.cursors.size(), 1U);
}

TEST_F(RendererTest, PaintingPlacesPictureAndPointer) {
    start(StreamConfig{1920, 1200, 1}); // 30 × 19 tiles: 1920 × 1216 texels
    renderer.setPendingCursorImage(CursorImage{32, 16, 4, 2, std::vector<std::uint8_t>(32 * 16 * 4, 0)});
    renderer.setCursor(CursorState{100, 50, true});
    renderer.drawPass();

    device.clips.clear();
    device.clears = 0;
    renderer.render(2560, 1440);
    // Black goes only into the bars; the picture is drawn over the whole drawable.
    EXPECT_THAT(device.clips,
                ElementsAre(PictureRect{0, 0, 128, 1440}, PictureRect{2432, 0, 128, 1440}, std::nullopt));
    // One clear for each bar. The closing nullopt lifts the clip, without which the picture would
    // be drawn inside the right bar alone.
    EXPECT_EQ(device.clears, 2);
    ASSERT_EQ(device.pictureDraws.size(), 1U);
    EXPECT_THAT(device.pictureCopies, IsEmpty());
    const Quad& picture = device.pictureDraws[0];
    // (128, 0, 2304, 1440) in 2560 × 1440.
    EXPECT_FLOAT_EQ(picture.rect[0], -0.9F);
    // Device coordinates run upwards, so the top edge is 1; the left edge is 2 · 128 / 2560 − 1 =
    // −0.9 and the width 2 · 2304 / 2560 = 1.8.
    EXPECT_FLOAT_EQ(picture.rect[1], 1.0F);
    EXPECT_FLOAT_EQ(picture.rect[2], 1.8F);
    EXPECT_FLOAT_EQ(picture.rect[3], 2.0F);
    EXPECT_FLOAT_EQ(picture.uv[2], 1.0F);
    // The texture is 19 tile rows high, 1216 texels, and the picture ends at 1200; sampling down
    // to 1 would show the padding below it.
    EXPECT_FLOAT_EQ(picture.uv[3], 1200.0F / 1216.0F);

    // Scale 1.2: x = 128 + (100 − 4) · 1.2 = 243.2, y = (50 − 2) · 1.2 = 57.6, 38.4 × 19.2.
    ASSERT_EQ(device.cursorDraws.size(), 1U);
    const RecordingDevice::Draw& cursor = device.cursorDraws[0];
    EXPECT_EQ(cursor.sampling, Sampling::linear);
    EXPECT_FLOAT_EQ(cursor.quad.rect[0], static_cast<float>(2 * 243.2 / 2560 - 1));
    EXPECT_FLOAT_EQ(cursor.quad.rect[1], static_cast<float>(1 - 2 * 57.6 / 1440));
    EXPECT_FLOAT_EQ(cursor.quad.rect[2], static_cast<float>(2 * 38.4 / 2560));
    EXPECT_FLOAT_EQ(cursor.quad.rect[3], static_cast<float>(2 * 19.2 / 1440));
    EXPECT_FLOAT_EQ(cursor.quad.uv[2], 1.0F);

    // One picture pixel per drawable pixel: the picture copied as it is, the pointer sampled nearest; in a
    // taller drawable, centred.
    device.clears = 0;
    renderer.render(1920, 1200);
    EXPECT_THAT(device.pictureCopies, ElementsAre(PictureRect{0, 0, 1920, 1200}));
    EXPECT_EQ(device.clears, 0);
    EXPECT_EQ(device.cursorDraws.back().sampling, Sampling::nearest);
    renderer.render(1920, 1300);
    EXPECT_EQ(device.pictureCopies.back(), (PictureRect{0, 50, 1920, 1200}));
    // Still the one scaled draw from the first render: both later sizes took the copying path.
    EXPECT_EQ(device.pictureDraws.size(), 1U);

    // Hidden pointer: the picture alone.
    const std::size_t pointers = device.cursorDraws.size();
    renderer.setCursor(CursorState{100, 50, false});
    renderer.drawPass();
    renderer.render(1920, 1200);
    EXPECT_EQ(device.cursorDraws.size(), pointers);
}

TEST_F(RendererTest, PointerImageThatCannotBeMadeKeepsThePreviousOne) {
    start();
    renderer.setCursor(CursorState{0, 0, true});
    renderer.setPendingCursorImage(CursorImage{4, 4, 1, 1, std::vector<std::uint8_t>(64, 9)});
    renderer.drawPass();
    device.refuseCursor = true;
    renderer.setPendingCursorImage(CursorImage{8, 8, 0, 0, std::vector<std::uint8_t>(256, 9)});
    // The 8 × 8 image is refused, so its hot spot (0, 0) must be dropped with it; image, size and
    // hot spot change together or not at all.
    renderer.drawPass();
    renderer.render(1920, 1080);
    ASSERT_EQ(device.cursorDraws.size(), 1U);
    // Still the 4 × 4 image with its hot spot: (0 − 1, 0 − 1), 4 × 4.
    EXPECT_FLOAT_EQ(device.cursorDraws[0].quad.rect[0], static_cast<float>(2 * -1.0 / 1920 - 1));
    EXPECT_FLOAT_EQ(device.cursorDraws[0].quad.rect[2], static_cast<float>(2 * 4.0 / 1920));
}

TEST_F(RendererTest, WithoutAContextFramesAreStillReportedAndThePictureComesBackLater) {
    device.isAvailable = false;
    renderer.setPendingConfig(hd);
    renderer.setPendingCursorImage(CursorImage{2, 2, 0, 0, std::vector<std::uint8_t>(16, 1)});
    renderer.appendPendingFrame(frame(5, {0}));
    // Without a context the pass keeps the tiles in memory and still finishes with the report and
    // the recycling.
    renderer.drawPass();
    EXPECT_THAT(reports, ElementsAre(ElementsAre(5U)));
    EXPECT_EQ(recycled.size(), 1U);
    EXPECT_THAT(device.uploads, IsEmpty());

    // The frame taken while there was no context shows once there is one.
    device.isAvailable = true;
    renderer.deviceRestored();
    // deviceRestored rebuilds at once, with no pass in between; the height is 17 · 64 = 1088. Of
    // the 510 tiles, the one that has arrived is uploaded.
    EXPECT_EQ(device.picture, (std::pair{1920, 1088}));
    EXPECT_EQ(device.maskUploads.size(), 1U);
    EXPECT_EQ(device.cursors.size(), 1U);
    EXPECT_THAT(device.uploads, ElementsAre(Upload{TileFormat::bc7, 0, 0, 1}));
    renderer.appendPendingFrame(frame(6, {0}, TileFormat::bc7, hdGrid, 9));
    renderer.drawPass();
    EXPECT_THAT(device.uploads,
                ElementsAre(Upload{TileFormat::bc7, 0, 0, 1}, Upload{TileFormat::bc7, 0, 0, 9}));

    // Losing the context again: nothing is drawn until it is back.
    renderer.deviceLost();
    device.isAvailable = false;
    renderer.render(1920, 1080);
    EXPECT_THAT(device.pictureCopies, IsEmpty());
}

// A new context (the window moved to another screen or into another window) has no textures, and the host
// sends again only what changes: the picture comes back from the tiles kept in memory.
TEST_F(RendererTest, AFreshContextGetsTheWholePictureBackWithItsExactTiles) {
    // What is kept, by first byte: tile 0 has blocks 10, later 50; tile 1 blocks 11 and exact 20;
    // tile 2 exact 21, then blocks 30, which end its exact state; tile 45 blocks 12 and, while the
    // context is away, exact 40. Tiles 1 and 45 end up exact, and byte 21 must not be sent again.
    // Tile 45 is column 15, row 1.
    start();
    renderer.appendPendingFrame(frame(1, {0, 1, 45}, TileFormat::bc7, hdGrid, 10));
    renderer.appendPendingFrame(frame(2, {1, 2}, TileFormat::bgra, hdGrid, 20));
    renderer.appendPendingFrame(frame(3, {2}, TileFormat::bc7, hdGrid, 30));
    renderer.drawPass();

    renderer.deviceLost();
    device.isAvailable = false;
    device.uploads.clear();
    device.maskUploads.clear();
    // A refine and a frame that come while there is no context count as well.
    renderer.appendPendingFrame(frame(4, {45}, TileFormat::bgra, hdGrid, 40));
    renderer.appendPendingFrame(frame(5, {0}, TileFormat::bc7, hdGrid, 50));
    renderer.drawPass();
    EXPECT_THAT(device.uploads, IsEmpty());
    EXPECT_EQ(renderer.tileCounts().exactTiles, 2);

    device.isAvailable = true;
    renderer.deviceRestored();
    EXPECT_EQ(device.picturesCreated, 2);
    EXPECT_TRUE(device.exact);
    // Every tile's newest blocks, then the exact pixels of the tiles the mask shows exact.
    EXPECT_THAT(device.uploads,
                ElementsAre(Upload{TileFormat::bc7, 0, 0, 50}, Upload{TileFormat::bc7, 1, 0, 11},
                            Upload{TileFormat::bc7, 2, 0, 30}, Upload{TileFormat::bc7, 15, 1, 12},
                            Upload{TileFormat::bgra, 1, 0, 20}, Upload{TileFormat::bgra, 15, 1, 40}));
    ASSERT_EQ(device.maskUploads.size(), 1U);
    std::vector<std::uint8_t> expected(510, 0);
    expected[1] = 1;
    expected[45] = 1;
    EXPECT_EQ(device.maskUploads[0], expected);

    // The same picture carries on: nothing further is sent again.
    device.uploads.clear();
    renderer.setPendingConfig(StreamConfig{1920, 1080, 8, StreamColour::native});
    renderer.drawPass();
    EXPECT_THAT(device.uploads, IsEmpty());
    EXPECT_EQ(device.picturesCreated, 2);
}

TEST_F(RendererTest, AFreshContextWithoutAnExactTextureShowsTheBlocksOfRefinedTiles) {
    start();
    renderer.appendPendingFrame(frame(1, {3}, TileFormat::bc7, hdGrid, 10));
    renderer.appendPendingFrame(frame(2, {3}, TileFormat::bgra, hdGrid, 20));
    renderer.drawPass();
    ASSERT_EQ(renderer.tileCounts().exactTiles, 1);

    renderer.deviceLost();
    device.uploads.clear();
    device.maskUploads.clear();
    // From here the exact texture cannot be made, so tile 3 falls back to its blocks with byte 10.
    // Its mask entry has to go to 0 too, or painting would look for exact pixels that are not
    // there.
    device.refuseExact = true;
    renderer.deviceRestored();
    EXPECT_THAT(device.uploads, ElementsAre(Upload{TileFormat::bc7, 3, 0, 10}));
    EXPECT_EQ(renderer.tileCounts().exactTiles, 0);
    ASSERT_EQ(device.maskUploads.size(), 1U);
    EXPECT_EQ(device.maskUploads[0], std::vector<std::uint8_t>(510, 0));
}

TEST_F(RendererTest, ANewSizeOrAResetForgetsTheKeptTiles) {
    struct Case {
        const char* name;
        std::function<void(Renderer&)> change;
    };
    const Case cases[] = {
        {"a new size",
         [](Renderer& subject) {
             // 1088 / 64 = 17, the same 30 × 17 grid as 1080 gives, so comparing grids would miss
             // this change; the size in pixels decides.
             subject.setPendingConfig(StreamConfig{1920, 1088, 2});
         }},
        {"a reset, then the same size",
         [](Renderer& subject) {
             // The pass in between carries out the reset, so the same size arrives at a renderer
             // without a picture and cannot count as unchanged.
             subject.reset();
             subject.drawPass();
             subject.setPendingConfig(hd);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice fresh;
        Renderer subject(fresh, [] {});
        subject.setPendingConfig(hd);
        subject.appendPendingFrame(frame(1, {0}, TileFormat::bc7, hdGrid, 10));
        subject.appendPendingFrame(frame(2, {1}, TileFormat::bgra, hdGrid, 20));
        subject.drawPass();
        c.change(subject);
        subject.drawPass();
        fresh.uploads.clear();
        subject.deviceLost();
        subject.deviceRestored();
        EXPECT_THAT(fresh.uploads, IsEmpty());
        EXPECT_EQ(subject.tileCounts().exactTiles, 0);
    }
}

TEST_F(RendererTest, FramesFromAnotherThreadAreEachReportedOnceInOrder) {
    // Atomic because appendPendingFrame asks for a pass from the network thread. seen and
    // handedBack need no guard, as their callbacks run within drawPass on the test's own thread.
    std::atomic<int> requested{0};
    Renderer subject(device, [&] { requested.fetch_add(1); });
    std::vector<std::uint32_t> seen;
    std::size_t handedBack = 0;
    subject.onPresented = [&](const std::vector<std::uint32_t>& ids) {
        seen.insert(seen.end(), ids.begin(), ids.end());
    };
    subject.onRecycle = [&](std::shared_ptr<TileBuffer>) { ++handedBack; };
    subject.setPendingConfig(hd);
    constexpr std::uint32_t count = 2000;
    std::thread network([&] {
        for (std::uint32_t id = 0; id < count; ++id) {
            subject.appendPendingFrame(frame(id, {id % 510}));
        }
    });
    while (seen.size() < count) {
        subject.drawPass();
    }
    network.join();
    // One more pass after the last frame: it must add nothing, so the count stays at 2000.
    subject.drawPass();
    ASSERT_EQ(seen.size(), count);
    for (std::uint32_t id = 0; id < count; ++id) {
        ASSERT_EQ(seen[id], id);
    }
    EXPECT_EQ(handedBack, count);
    EXPECT_GE(requested.load(), 1);
}

TEST(RendererQuad, MapsDrawablePixelsToDeviceCoordinates) {
    struct Case {
        Rect rect;
        double width;
        double height;
        Rect uv;
        Quad expected;
    };
    // In the last case x runs from 100 back to 0 and y from 100 back to 50, which is the rectangle
    // (0, 50, 100, 50). In 200 × 200 its top is 1 − 2 · 50 / 200 = 0.5, its width 1 and its height
    // 0.5; the texture rectangle is turned round the same way, not mirrored.
    const Case cases[] = {
        {{0, 0, 2560, 1440}, 2560, 1440, {0, 0, 1, 1}, {{-1, 1, 2, 2}, {0, 0, 1, 1}}},
        {{128, 0, 2304, 1440}, 2560, 1440, {0, 0, 1, 0.5}, {{-0.9F, 1, 1.8F, 2}, {0, 0, 1, 0.5F}}},
        // Negative sides are standardised to the rectangle they describe.
        {{100, 100, -100, -50}, 200, 200, {1, 1, -1, -1}, {{-1, 0.5F, 1, 0.5F}, {0, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        const Quad quad = Renderer::quad(c.rect, c.width, c.height, c.uv);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(quad.rect[i], c.expected.rect[i]) << i;
            EXPECT_FLOAT_EQ(quad.uv[i], c.expected.uv[i]) << i;
        }
    }
}

} // namespace
} // namespace kestrova

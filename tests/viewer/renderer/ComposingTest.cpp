#include "tests/fakes/RecordingDevice.h"
#include "viewer/renderer/Renderer.h"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::RecordingDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

const StreamConfig hd{1920, 1080, 7, StreamColour::native}; // 30 × 17 tiles
const TileGrid hdGrid = TileGrid::of(hd);

DecodedFrame frame(std::uint32_t id, std::vector<std::uint32_t> tiles, TileFormat format = TileFormat::bc7,
                   TileGrid grid = hdGrid) {
    auto buffer = std::make_shared<TileBuffer>(std::max<std::size_t>(tiles.size(), 1) * format.bytes);
    buffer->exact = format != TileFormat::bc7;
    return DecodedFrame{id, std::move(tiles), std::move(buffer), 100, format, grid};
}

// A renderer whose picture has been painted once in full, with what that paint asked of the device
// forgotten: what follows is what a later paint does.
struct ComposingTest : ::testing::Test {
    RecordingDevice device;
    Renderer renderer{device, [] {}};

    ComposingTest() {
        renderer.onRecycle = [](std::shared_ptr<TileBuffer>) {};
    }

    void start(const StreamConfig& config = hd, int drawableWidth = 1920, int drawableHeight = 1080) {
        renderer.setPendingConfig(config);
        renderer.drawPass();
        renderer.render(drawableWidth, drawableHeight, true);
        forget();
    }

    void forget() {
        device.compositions.clear();
        device.clips.clear();
        device.clears = 0;
        device.pictureDraws.clear();
        device.pictureCopies.clear();
        device.cursorDraws.clear();
    }
};

TEST_F(ComposingTest, ANewPictureIsComposedWholeAtItsFirstPaint) {
    renderer.setPendingConfig(StreamConfig{256, 128, 1});
    renderer.drawPass();
    EXPECT_TRUE(renderer.paintWanted());
    renderer.render(256, 128, true); // nothing painted before: all of it
    ASSERT_EQ(device.compositions.size(), 1U);
    EXPECT_THAT(device.compositions[0], ElementsAre(0U, 1U, 2U, 3U, 4U, 5U, 6U, 7U));
    EXPECT_THAT(device.clips, ElementsAre(std::nullopt));
    EXPECT_EQ(device.pictureCopies.size(), 1U);
    EXPECT_FALSE(renderer.paintWanted());
}

TEST_F(ComposingTest, TilesOfSeveralPassesAreComposedOnceAtTheNextPaint) {
    start();
    renderer.appendPendingFrame(frame(1, {3, 4, 100}));
    renderer.drawPass();
    EXPECT_TRUE(renderer.paintWanted());
    renderer.appendPendingFrame(frame(2, {4, 5}, TileFormat::bgra));
    renderer.appendPendingFrame(frame(3, {3}));
    renderer.drawPass();
    EXPECT_THAT(device.compositions, IsEmpty());

    renderer.render(1920, 1080, true);
    ASSERT_EQ(device.compositions.size(), 1U);
    EXPECT_THAT(device.compositions[0], UnorderedElementsAre(3U, 4U, 5U, 100U));
    // Only the area the changed tiles reach: columns 3 to 10 and rows 0 to 3 of tiles, a pixel more each side
    // (the filter reaches one pixel at most), within the picture.
    EXPECT_THAT(device.clips, ElementsAre(PictureRect{3 * 64 - 2, 0, 8 * 64 + 4, 4 * 64 + 2}, std::nullopt));
    EXPECT_EQ(device.pictureCopies.size(), 1U);

    // Nothing new: a paint draws nothing at all.
    forget();
    renderer.drawPass();
    EXPECT_FALSE(renderer.paintWanted());
    renderer.render(1920, 1080, true);
    EXPECT_THAT(device.compositions, IsEmpty());
    EXPECT_EQ(device.clears, 0);
    EXPECT_THAT(device.pictureCopies, IsEmpty());
}

TEST_F(ComposingTest, APointerThatMovedRedrawsItsOldAndNewPlacesOnly) {
    start();
    renderer.setPendingCursorImage(CursorImage{16, 16, 2, 3, std::vector<std::uint8_t>(16 * 16 * 4, 255)});
    renderer.setCursor(CursorState{100.5F, 50, true});
    renderer.drawPass();
    renderer.render(1920, 1080, true);
    // Appearing: its new place alone, whole pixels and one more around it.
    EXPECT_THAT(device.clips, ElementsAre(PictureRect{97, 46, 19, 18}, std::nullopt));
    EXPECT_THAT(device.compositions, IsEmpty());

    forget();
    renderer.setCursor(CursorState{300, 400, true});
    renderer.drawPass();
    EXPECT_TRUE(renderer.paintWanted());
    renderer.render(1920, 1080, true);
    EXPECT_THAT(device.clips,
                ElementsAre(PictureRect{97, 46, 19, 18}, PictureRect{297, 396, 18, 18}, std::nullopt));
    EXPECT_EQ(device.pictureCopies.size(), 2U);
    EXPECT_EQ(device.cursorDraws.size(), 2U);

    // The same position again changes nothing on the screen.
    forget();
    renderer.setCursor(CursorState{300, 400, true});
    renderer.drawPass();
    EXPECT_FALSE(renderer.paintWanted());
}

// A new pointer image (an animated busy pointer, or another shape of the same size and hot spot) is a change
// of what the screen shows, even where the pointer's place stays the same.
TEST(ComposingPointer, ANewPointerImageRedrawsWhereThePointerWasAndIs) {
    const auto image = [](float hotX, float hotY, std::uint8_t value) {
        return CursorImage{16, 16, hotX, hotY, std::vector<std::uint8_t>(16 * 16 * 4, value)};
    };
    // The pointer shows at (100, 50) with its hot spot at (2, 3): 98 to 114 by 47 to 63.
    const PictureRect first{97, 46, 18, 18};
    struct Case {
        const char* name;
        // What changes after the first paint; a paint in between is forgotten.
        std::function<void(Renderer&, RecordingDevice&)> change;
        std::vector<std::optional<PictureRect>> clips;
        std::size_t pointersDrawn;
    };
    const Case cases[] = {
        {"same size, hot spot and place",
         [&](Renderer& renderer, RecordingDevice&) { renderer.setPendingCursorImage(image(2, 3, 9)); },
         {first, std::nullopt},
         1},
        {"another hot spot in the same place",
         [&](Renderer& renderer, RecordingDevice&) { renderer.setPendingCursorImage(image(4, 4, 9)); },
         {first, PictureRect{95, 45, 18, 18}, std::nullopt},
         2},
        {"a new image while moving",
         [&](Renderer& renderer, RecordingDevice&) {
             renderer.setPendingCursorImage(image(2, 3, 9));
             renderer.setCursor(CursorState{300, 400, true});
         },
         {first, PictureRect{297, 396, 18, 18}, std::nullopt},
         2},
        {"a new image while hiding",
         [&](Renderer& renderer, RecordingDevice&) {
             renderer.setPendingCursorImage(image(2, 3, 9));
             renderer.setCursor(CursorState{100, 50, false});
         },
         {first, std::nullopt},
         0},
        {"hidden, then shown again in the same place with a new image",
         [&](Renderer& renderer, RecordingDevice& device) {
             renderer.setCursor(CursorState{100, 50, false});
             renderer.drawPass();
             renderer.render(1920, 1080, true);
             device.clips.clear();
             device.cursorDraws.clear();
             renderer.setPendingCursorImage(image(2, 3, 9));
             renderer.setCursor(CursorState{100, 50, true});
         },
         {first, std::nullopt},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDevice device;
        Renderer renderer(device, [] {});
        renderer.setPendingConfig(hd);
        renderer.setPendingCursorImage(image(2, 3, 200));
        renderer.setCursor(CursorState{100, 50, true});
        renderer.drawPass();
        renderer.render(1920, 1080, true);
        device.clips.clear();
        device.cursorDraws.clear();

        c.change(renderer, device);
        renderer.drawPass();
        EXPECT_TRUE(renderer.paintWanted());
        renderer.render(1920, 1080, true);
        EXPECT_EQ(device.clips, c.clips);
        EXPECT_EQ(device.cursorDraws.size(), c.pointersDrawn);

        // Painted once: a paint with no news draws nothing.
        device.pictureCopies.clear();
        device.cursorDraws.clear();
        renderer.drawPass();
        EXPECT_FALSE(renderer.paintWanted());
        renderer.render(1920, 1080, true);
        EXPECT_THAT(device.pictureCopies, IsEmpty());
        EXPECT_THAT(device.cursorDraws, IsEmpty());
    }
}

TEST_F(ComposingTest, ADrawableThatWasNotKeptIsPaintedWhole) {
    start();
    renderer.appendPendingFrame(frame(1, {7}));
    renderer.drawPass();
    renderer.render(1920, 1080, false);
    EXPECT_THAT(device.compositions, ElementsAre(ElementsAre(7U)));
    EXPECT_THAT(device.clips, ElementsAre(std::nullopt));

    // Another drawable size places the picture anew: whole as well.
    forget();
    renderer.render(2560, 1440, true);
    EXPECT_THAT(device.clips, ElementsAre(std::nullopt));
    EXPECT_EQ(device.pictureDraws.size(), 1U);
}

TEST_F(ComposingTest, ScaledTheChangedAreaGrowsWithTheFilter) {
    start(StreamConfig{256, 128, 1}, 512, 256); // scale 2
    renderer.appendPendingFrame(frame(1, {1}, TileFormat::bc7, {4, 2}));
    renderer.drawPass();
    renderer.render(512, 256, true);
    // Tile 1 covers x 128 to 256 on the screen; three pixels more each side, within the picture.
    EXPECT_THAT(device.clips, ElementsAre(PictureRect{125, 0, 134, 131}, std::nullopt));
}

TEST_F(ComposingTest, AnotherColourOrScreenComposesEveryTileAgain) {
    start(StreamConfig{128, 128, 1, StreamColour::native});
    renderer.setPendingConfig(StreamConfig{128, 128, 2, StreamColour::displayP3});
    renderer.drawPass();
    renderer.render(128, 128, true);
    EXPECT_THAT(device.compositions, ElementsAre(ElementsAre(0U, 1U, 2U, 3U)));

    // A new token in the same colour keeps the composed picture.
    forget();
    renderer.setPendingConfig(StreamConfig{128, 128, 3, StreamColour::displayP3});
    renderer.drawPass();
    renderer.render(128, 128, true);
    EXPECT_THAT(device.compositions, IsEmpty());

    renderer.screenColourChanged();
    EXPECT_TRUE(renderer.paintWanted());
    renderer.render(128, 128, true);
    EXPECT_THAT(device.compositions, ElementsAre(ElementsAre(0U, 1U, 2U, 3U)));
}

TEST_F(ComposingTest, AFreshContextComposesTheKeptPictureWhole) {
    start();
    renderer.appendPendingFrame(frame(1, {2}, TileFormat::bgra));
    renderer.drawPass();
    renderer.render(1920, 1080, true);
    forget();

    renderer.deviceLost();
    renderer.deviceRestored();
    renderer.render(1920, 1080, true);
    ASSERT_EQ(device.compositions.size(), 1U);
    EXPECT_EQ(device.compositions[0].size(), static_cast<std::size_t>(hdGrid.total()));
    EXPECT_THAT(device.clips, ElementsAre(std::nullopt));
}

TEST_F(ComposingTest, WithoutAPictureNothingIsComposed) {
    device.isAvailable = false;
    renderer.setPendingConfig(hd);
    renderer.appendPendingFrame(frame(1, {0}));
    renderer.drawPass();
    renderer.render(1920, 1080, false);
    EXPECT_THAT(device.compositions, IsEmpty());

    // A reset forgets what was waiting to be composed.
    device.isAvailable = true;
    renderer.deviceRestored();
    renderer.reset();
    renderer.drawPass();
    renderer.render(1920, 1080, false);
    EXPECT_THAT(device.compositions, IsEmpty());
}

} // namespace
} // namespace kestrova

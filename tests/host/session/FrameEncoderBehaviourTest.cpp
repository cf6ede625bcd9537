#include "host/capture/BC7Encoder.h"
#include "host/session/BC7FrameEncoder.h"
#include "tests/fakes/FailingLoop.h"
#include "tests/fakes/FakeFrameEncoder.h"
#include "tests/support/TestPictures.h"

#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

// The rules every FrameEncoder keeps, run against the real encoder behind its adapter and against the
// pipeline tests' stand-in, so that the stand-in cannot drift from what the pipeline really gets.

namespace kestrova {
namespace {

using test::bgra;
using test::TestPicture;
using Tiles = std::vector<std::uint32_t>;

constexpr std::optional<std::span<const std::uint32_t>> everyTile = std::nullopt;

std::optional<std::span<const std::uint32_t>> list(const Tiles& tiles) {
    return std::span<const std::uint32_t>(tiles);
}

Tiles firstTiles(std::uint32_t count) {
    Tiles tiles(count);
    for (std::uint32_t t = 0; t < count; ++t) {
        tiles[t] = t;
    }
    return tiles;
}

// The BC7 encoder behind the pipeline's interface.
struct RealEncoder {
    std::shared_ptr<test::FailingLoop> loop = std::make_shared<test::FailingLoop>();
    std::shared_ptr<FrameEncoder> encoder =
        std::make_shared<BC7FrameEncoder>(std::make_shared<BC7Encoder>(loop));
    void failNextPass() { loop->failNextHalfway = true; }
};

// The pipeline tests' stand-in.
struct StandInEncoder {
    std::shared_ptr<test::FakeFrameEncoder> fake = std::make_shared<test::FakeFrameEncoder>();
    std::shared_ptr<FrameEncoder> encoder = fake;
    void failNextPass() {
        FrameEncoder::Result failure;
        failure.failed = true;
        fake->script.push_back(failure);
    }
};

// A stream of 200 x 100 pixels: 4 x 2 tiles, the last column and row of tiles partly outside the picture.
constexpr int streamWidth = 200;
constexpr int streamHeight = 100;
constexpr std::uint32_t tileCount = 8;

template <typename Subject>
class FrameEncoderBehaviour : public testing::Test {
protected:
    FrameEncoder& encoder() { return *subject.encoder; }

    // Configured, with one pass over `picture` behind it.
    void settle() {
        encoder().configure(streamWidth, streamHeight);
        const FrameEncoder::Result first = encoder().encode(picture.view(), everyTile);
        ASSERT_EQ(first.changed, firstTiles(tileCount));
    }

    // Tile t's bytes as the source holds them now.
    static std::vector<std::uint8_t> bytesOf(const TileSource& source, std::uint32_t tile, std::size_t size) {
        const std::uint8_t* bytes = source.tileBytes(tile);
        return {bytes, bytes + size};
    }

    Subject subject;
    TestPicture picture = test::uiPicture(streamWidth, streamHeight, 3);
};

using Subjects = testing::Types<RealEncoder, StandInEncoder>;

class SubjectNames {
public:
    template <typename T>
    static std::string GetName(int /*index*/) {
        return std::is_same_v<T, RealEncoder> ? "Real" : "StandIn";
    }
};

TYPED_TEST_SUITE(FrameEncoderBehaviour, Subjects, SubjectNames);

TYPED_TEST(FrameEncoderBehaviour, ConfigureSetsTheGridAndMakesTheFirstPassFull) {
    struct GridCase {
        int width, height, tilesX, tilesY;
    };
    for (const GridCase& c :
         std::vector<GridCase>{{200, 100, 4, 2}, {64, 64, 1, 1}, {65, 1, 2, 1}, {0, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        this->encoder().configure(c.width, c.height);
        EXPECT_EQ(this->encoder().width(), c.width);
        EXPECT_EQ(this->encoder().height(), c.height);
        EXPECT_EQ(this->encoder().tilesX(), c.tilesX);
        EXPECT_EQ(this->encoder().tilesY(), c.tilesY);
    }
    this->encoder().configure(streamWidth, streamHeight);
    // A short list does not shorten the first pass.
    const FrameEncoder::Result first = this->encoder().encode(this->picture.view(), list({5}));
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.changed, firstTiles(tileCount));
    EXPECT_TRUE(first.pixelsChanged.empty()) << "no exact copy outside Studio";
    ASSERT_NE(first.blocks, nullptr);
    EXPECT_EQ(first.exact, nullptr);
    // The same picture again: nothing changed.
    EXPECT_TRUE(this->encoder().encode(this->picture.view(), everyTile).changed.empty());
    // A new configuration starts over with a full pass, even of the same size.
    this->encoder().configure(streamWidth, streamHeight);
    EXPECT_EQ(this->encoder().encode(this->picture.view(), list({2})).changed, firstTiles(tileCount));
}

TYPED_TEST(FrameEncoderBehaviour, ForceFullReportsEveryTileOfTheNextPassOnly) {
    ASSERT_NO_FATAL_FAILURE(this->settle());
    this->encoder().forceFull();
    EXPECT_EQ(this->encoder().encode(this->picture.view(), list({2})).changed, firstTiles(tileCount));
    EXPECT_TRUE(this->encoder().encode(this->picture.view(), everyTile).changed.empty());
    EXPECT_TRUE(this->encoder().encode(this->picture.view(), list({2})).changed.empty());
}

TYPED_TEST(FrameEncoderBehaviour, OnlyListedTilesAreExaminedAndChangedOnesAreReportedInOrder) {
    ASSERT_NO_FATAL_FAILURE(this->settle());
    // Tiles 1, 3 and 6 change (3 and 7 only partly inside the picture); 3 is not listed. The list is out of
    // order, with repeats and indices past the grid, which are dropped.
    this->picture.fillRect(64, 0, 64, 64, bgra(255, 0, 0));
    this->picture.fillRect(192, 10, 8, 20, bgra(0, 0, 255));
    this->picture.fillRect(128, 64, 64, 36, bgra(0, 255, 0));
    const FrameEncoder::Result listed =
        this->encoder().encode(this->picture.view(), list({6, 8, 1, 1, 4294967295U, 6, 0, 7}));
    EXPECT_FALSE(listed.failed);
    EXPECT_EQ(listed.changed, (Tiles{1, 6}));
    // Every tile: only the one left out before.
    EXPECT_EQ(this->encoder().encode(this->picture.view(), everyTile).changed, Tiles{3});
}

TYPED_TEST(FrameEncoderBehaviour, NoPassRunsBeforeConfigureForAPictureWithoutPixelsOrForAnEmptyList) {
    const FrameEncoder::Result unconfigured = this->encoder().encode(this->picture.view(), everyTile);
    EXPECT_FALSE(unconfigured.failed);
    EXPECT_TRUE(unconfigured.changed.empty());

    struct NoPass {
        const char* name;
        PictureView view;
        Tiles candidates;
    };
    const PictureView whole = this->picture.view();
    const std::vector<NoPass> pictures = {
        {"zero width", {whole.data, 0, streamHeight, whole.bytesPerRow}, {0}},
        {"zero height", {whole.data, streamWidth, 0, whole.bytesPerRow}, {0}},
    };
    // Lists count only once no full pass is due: that one examines every tile whatever the list.
    const std::vector<NoPass> lists = {
        {"empty list", whole, {}},
        {"only indices past the grid", whole, {8, 9, 4294967295U}},
    };
    const auto expectNoPass = [this](const NoPass& c) {
        SCOPED_TRACE(c.name);
        const FrameEncoder::Result result = this->encoder().encode(c.view, list(c.candidates));
        EXPECT_FALSE(result.failed);
        EXPECT_TRUE(result.changed.empty());
        EXPECT_TRUE(result.pixelsChanged.empty());
        EXPECT_NE(result.blocks, nullptr);
    };
    this->encoder().configure(streamWidth, streamHeight);
    for (const NoPass& c : pictures) {
        expectNoPass(c);
    }
    EXPECT_EQ(this->encoder().encode(this->picture.view(), list({1})).changed, firstTiles(tileCount))
        << "the full pass after configure is still due";
    for (const NoPass& c : lists) {
        expectNoPass(c);
    }
}

TYPED_TEST(FrameEncoderBehaviour, StudioReportsTheTilesWhosePixelsChanged) {
    // Switched on before the stream exists: configure makes the copy.
    this->encoder().enableStudio();
    EXPECT_TRUE(this->encoder().studio());
    this->encoder().configure(streamWidth, streamHeight);
    ASSERT_TRUE(this->encoder().hasPixels());
    // The new copy is blank, so every tile's pixels change in the first pass.
    const FrameEncoder::Result first = this->encoder().encode(this->picture.view(), everyTile);
    EXPECT_EQ(first.pixelsChanged, firstTiles(tileCount));
    EXPECT_NE(first.exact, nullptr);

    // One step of blue in one pixel of tile 5: its pixels changed, whatever its blocks did.
    this->picture.at(100, 70) ^= 1U;
    EXPECT_EQ(this->encoder().encode(this->picture.view(), list({5, 4})).pixelsChanged, Tiles{5});
    // Alpha alone changes nothing: captured pictures are opaque.
    for (auto& word : this->picture.pixels) {
        word &= 0x00FFFFFFU;
    }
    const FrameEncoder::Result alpha = this->encoder().encode(this->picture.view(), everyTile);
    EXPECT_TRUE(alpha.changed.empty());
    EXPECT_TRUE(alpha.pixelsChanged.empty());

    this->encoder().disableStudio();
    EXPECT_FALSE(this->encoder().studio());
    EXPECT_FALSE(this->encoder().hasPixels());
    EXPECT_EQ(this->encoder().exactTiles(), nullptr);
    this->picture.fillRect(0, 0, 64, 64, bgra(9, 9, 9));
    const FrameEncoder::Result off = this->encoder().encode(this->picture.view(), everyTile);
    EXPECT_EQ(off.changed, Tiles{0});
    EXPECT_TRUE(off.pixelsChanged.empty());
    EXPECT_EQ(off.exact, nullptr);
}

TYPED_TEST(FrameEncoderBehaviour, TheExactTilesHoldThePictureOpaqueWithItsLastColumnAndRowRepeated) {
    this->encoder().configure(streamWidth, streamHeight);
    this->encoder().enableStudio();
    const TestPicture mixed = test::mixedPicture(streamWidth, streamHeight, 7);
    const FrameEncoder::Result result = this->encoder().encode(mixed.view(), everyTile);
    ASSERT_NE(result.exact, nullptr);
    const std::shared_ptr<const TileSource> now = this->encoder().exactTiles();
    ASSERT_NE(now, nullptr);
    for (std::uint32_t tile = 0; tile < tileCount; ++tile) {
        std::vector<std::uint32_t> expected(4096);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                const int px = std::min(static_cast<int>(tile % 4) * 64 + x, streamWidth - 1);
                const int py = std::min(static_cast<int>(tile / 4) * 64 + y, streamHeight - 1);
                expected[static_cast<std::size_t>(y * 64 + x)] = mixed.at(px, py) | 0xFF000000U;
            }
        }
        EXPECT_EQ(std::memcmp(result.exact->tileBytes(tile), expected.data(), 16384), 0) << tile;
        EXPECT_EQ(std::memcmp(now->tileBytes(tile), expected.data(), 16384), 0) << tile;
    }
}

TYPED_TEST(FrameEncoderBehaviour, AResultKeepsItsBytesWhileLaterPassesAndTheEncoderMoveOn) {
    this->encoder().enableStudio();
    ASSERT_NO_FATAL_FAILURE(this->settle());
    FrameEncoder::Result earlier = this->encoder().encode(this->picture.view(), everyTile);
    ASSERT_TRUE(earlier.changed.empty());
    const auto blocks = TestFixture::bytesOf(*earlier.blocks, 2, 4096);
    const auto exact = TestFixture::bytesOf(*earlier.exact, 2, 16384);

    this->picture.fillRect(128, 0, 64, 64, bgra(40, 90, 160));
    const FrameEncoder::Result later = this->encoder().encode(this->picture.view(), list({2}));
    ASSERT_EQ(later.changed, Tiles{2});
    EXPECT_NE(TestFixture::bytesOf(*later.blocks, 2, 4096), blocks);
    EXPECT_NE(TestFixture::bytesOf(*later.exact, 2, 16384), exact);
    EXPECT_EQ(TestFixture::bytesOf(*earlier.blocks, 2, 4096), blocks);
    EXPECT_EQ(TestFixture::bytesOf(*earlier.exact, 2, 16384), exact);

    // Nor do a new stream, Studio off, or the encoder's end take them away.
    this->encoder().configure(64, 64);
    this->encoder().disableStudio();
    this->subject = {};
    EXPECT_EQ(TestFixture::bytesOf(*earlier.blocks, 2, 4096), blocks);
    EXPECT_EQ(TestFixture::bytesOf(*earlier.exact, 2, 16384), exact);
}

TYPED_TEST(FrameEncoderBehaviour, AFailedPassGivesNothingAndMakesTheNextPassFull) {
    this->encoder().enableStudio();
    ASSERT_NO_FATAL_FAILURE(this->settle());
    this->picture.fillRect(64, 0, 64, 64, bgra(255, 255, 0));
    this->subject.failNextPass();
    const FrameEncoder::Result failed = this->encoder().encode(this->picture.view(), everyTile);
    EXPECT_TRUE(failed.failed);
    EXPECT_TRUE(failed.changed.empty());
    EXPECT_TRUE(failed.pixelsChanged.empty());
    EXPECT_EQ(failed.blocks, nullptr);
    EXPECT_EQ(failed.exact, nullptr);

    const FrameEncoder::Result next = this->encoder().encode(this->picture.view(), list({1}));
    EXPECT_FALSE(next.failed);
    EXPECT_EQ(next.changed, firstTiles(tileCount));
    EXPECT_TRUE(this->encoder().encode(this->picture.view(), everyTile).changed.empty());
}

} // namespace
} // namespace kestrova

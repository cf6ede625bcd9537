#include "core/messages/ByteWriter.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/TestProfiles.h"
#include "tests/viewer/renderer/DirectPicture.h"
#include "tests/viewer/renderer/SolidBlock.h"
#include "viewer/decoding/FrameDecoder.h"
#include "viewer/renderer/PictureFit.h"
#include "viewer/renderer/RendererWidget.h"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TileSet;

// A payload as the host sends it (chunks stored raw), decoded by the viewer's own decoder against `config`.
DecodedFrame decoded(std::uint32_t id, const TileSet& set, const StreamConfig& config) {
    ByteWriter out;
    const auto chunks =
        (set.tiles.size() + static_cast<std::size_t>(set.format.perChunk) - 1) / set.format.perChunk;
    out.u32(id);
    out.u32(static_cast<std::uint32_t>(set.tiles.size()));
    out.u32(static_cast<std::uint32_t>(chunks));
    for (const std::uint32_t tile : set.tiles) {
        out.u32(tile);
    }
    for (std::size_t chunk = 0; chunk < chunks; ++chunk) {
        const std::size_t count =
            std::min<std::size_t>(set.format.perChunk, set.tiles.size() - chunk * set.format.perChunk);
        out.u32(static_cast<std::uint32_t>(count * set.format.bytes));
    }
    for (const Bytes& tile : set.pixels) {
        out.bytes(tile);
    }
    static ThreadPool serial(1);
    static BufferPool pool;
    return FrameDecoder::decodeTiles(out.data, set.format, config, pool, serial);
}

// Random bytes: BC7 blocks of every mode with random partitions, endpoints and indices (never the
// reserved mode), or exact pixels that differ from each neighbour.
TileSet randomTiles(TileFormat format, std::vector<std::uint32_t> tiles, unsigned seed) {
    std::mt19937 random(seed);
    TileSet set{format, std::move(tiles), {}};
    for (std::size_t k = 0; k < set.tiles.size(); ++k) {
        Bytes tile(static_cast<std::size_t>(format.bytes));
        for (std::uint8_t& byte : tile) {
            byte = static_cast<std::uint8_t>(random());
        }
        if (format == TileFormat::bc7) {
            // Every other tile only of mode 6 and mode 1, the two the host writes, half and half; the others
            // a third each of those and the rest as they come.
            const std::size_t kinds = k % 2 == 0 ? 2 : 3;
            for (std::size_t block = 0; block < tile.size(); block += 16) {
                std::uint8_t& first = tile[block];
                switch (block / 16 % kinds) {
                case 0:
                    first = static_cast<std::uint8_t>((first & 0x80) | 0x40);
                    break;
                case 1:
                    first = static_cast<std::uint8_t>((first & 0xFC) | 0x02);
                    break;
                default:
                    first = first == 0 ? 0x40 : first;
                }
            }
        }
        set.pixels.push_back(std::move(tile));
    }
    return set;
}

// Tiles whose neighbouring pixels differ little, as on a desktop: BC7 tiles of one colour a block, changing
// a little from block to block, and exact tiles of gentle gradients.
TileSet smoothTiles(TileFormat format, std::vector<std::uint32_t> tiles, int seed) {
    TileSet set{format, std::move(tiles), {}};
    for (std::size_t k = 0; k < set.tiles.size(); ++k) {
        const int base = seed * 40 + static_cast<int>(k) * 8;
        Bytes tile;
        if (format == TileFormat::bc7) {
            for (int block = 0; block < 256; ++block) {
                const auto bytes = test::solidBlock((base + block % 16 * 2) & 254,
                                                    (base / 2 + block / 16 * 2) & 254, (200 - base) & 254);
                tile.insert(tile.end(), bytes.begin(), bytes.end());
            }
        } else {
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 64; ++x) {
                    tile.insert(tile.end(), {static_cast<std::uint8_t>(base / 2 + (x + y) / 4),
                                             static_cast<std::uint8_t>(base + y / 2),
                                             static_cast<std::uint8_t>(base + x / 2), 255});
                }
            }
        }
        set.pixels.push_back(std::move(tile));
    }
    return set;
}

// The stream's tiles in the order they come: BC7 everywhere but tiles 3 and 17 (never sent: black blocks),
// a refine of a few tiles (edge tiles among them, whose pixels reach past the picture), BC7 again on two of
// them (the exact texture still holds their refined pixels), and a last refine.
std::vector<TileSet> corpus(const StreamConfig& config, bool smooth = false) {
    std::vector<std::uint32_t> most;
    for (std::uint32_t tile = 0; tile < static_cast<std::uint32_t>(config.tileCount()); ++tile) {
        if (tile != 3 && tile != 17) {
            most.push_back(tile);
        }
    }
    const auto tiles =
        smooth ? smoothTiles : [](TileFormat format, std::vector<std::uint32_t> indices, int seed) {
            return randomTiles(format, std::move(indices), static_cast<unsigned>(seed));
        };
    return {tiles(TileFormat::bc7, most, 1), tiles(TileFormat::bgra, {1, 4, 6, 7, 12, 19}, 2),
            tiles(TileFormat::bc7, {6, 12, 8}, 3), tiles(TileFormat::bgra, {0, 9}, 4)};
}

using BlockDecoding = GlRenderDevice::BlockDecoding;

// A renderer in a top-level window of its own, on the test's X server (a software renderer, which decodes
// blocks on the processor unless told otherwise).
struct Viewer {
    RendererWidget widget;

    Viewer(int width, int height, std::vector<std::uint8_t> screenProfile,
           BlockDecoding decoding = BlockDecoding::byRenderer) {
        widget.renderer().onRecycle = [](std::shared_ptr<TileBuffer>) {};
        widget.setBlockDecoding(decoding);
        widget.setScreenProfile(std::move(screenProfile));
        widget.resize(width, height);
        widget.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
        for (int turn = 0; turn < 100 && !widget.isValid(); ++turn) {
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(widget.isValid());
        EXPECT_EQ(widget.failure(), "");
        EXPECT_EQ(widget.decodesOnProcessor(), decoding != BlockDecoding::inShader);
        runScheduled();
    }

    // The queued draw pass, and the paint it asks for.
    void runScheduled() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QImage picture() { return widget.grabFramebuffer().convertToFormat(QImage::Format_RGBA8888); }

    // What the X server shows where the window is, painted nothing more.
    QImage onScreen() {
        const QPoint at = widget.mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, at.x(), at.y(), widget.width(), widget.height())
            .toImage()
            .convertToFormat(QImage::Format_RGBA8888);
    }
};

struct Difference {
    int worst = 0;
    int pixels = 0; // pixels off by more than the tolerance
    int compared = 0;
    int lit = 0; // compared pixels that are not black in the reference: the comparison has a picture
    std::string first;
};

// 320 × 200: 5 × 4 tiles, the last row reaching past the picture.
constexpr int streamWidth = 320;
constexpr int streamHeight = 200;

// Scaled, a drawable pixel filters between two picture pixels. Where they lie in two tiles, the direct draw
// read the other tile's pixel from the texture this tile's mask entry chose (and an exact tile none at all),
// while the composed picture filters with the other tile as it is shown: those pixels differ by design.
bool acrossATileSeam(int x, int y, const PictureRect& fit) {
    if (fit.width == streamWidth && fit.height == streamHeight) {
        return false;
    }
    const auto across = [](double at) {
        const auto left = static_cast<int>(std::floor(at - 0.5));
        return left >= 0 && (left + 1) % 64 == 0;
    };
    return across((x + 0.5 - fit.x) * streamWidth / fit.width) ||
           across((y + 0.5 - fit.y) * streamHeight / fit.height);
}

Difference compare(const QImage& shown, const QImage& expected, int tolerance) {
    Difference out;
    const PictureRect fit = fitPicture(expected.width(), expected.height(), streamWidth, streamHeight);
    for (int y = 0; y < expected.height(); ++y) {
        const uchar* a = shown.constScanLine(y);
        const uchar* b = expected.constScanLine(y);
        for (int x = 0; x < expected.width(); ++x) {
            if (acrossATileSeam(x, y, fit)) {
                continue;
            }
            ++out.compared;
            out.lit += b[4 * x] + b[4 * x + 1] + b[4 * x + 2] > 0 ? 1 : 0;
            int off = 0;
            for (int channel = 0; channel < 3; ++channel) {
                off = std::max(off, std::abs(a[4 * x + channel] - b[4 * x + channel]));
            }
            out.worst = std::max(out.worst, off);
            if (off > tolerance) {
                if (out.pixels++ == 0) {
                    out.first = std::to_string(x) + "," + std::to_string(y) + ": " +
                                std::to_string(a[4 * x]) + "," + std::to_string(a[4 * x + 1]) + "," +
                                std::to_string(a[4 * x + 2]) + " against " + std::to_string(b[4 * x]) + "," +
                                std::to_string(b[4 * x + 1]) + "," + std::to_string(b[4 * x + 2]);
                }
            }
        }
    }
    return out;
}

enum class Screen { srgb, srgbInTables, displayP3 };

std::vector<std::uint8_t> profileOf(Screen screen) {
    switch (screen) {
    case Screen::srgb:
        return {};
    case Screen::srgbInTables:
        return test::srgbProfileBytesInTables();
    case Screen::displayP3:
        return test::displayP3ProfileBytes();
    }
    return {};
}

struct Case {
    const char* name;
    StreamColour colour;
    Screen screen;
    int drawableWidth;
    int drawableHeight;
    int tolerance; // 0 at one to one; scaled, the filter's rounding
    // Scaled and converted, the composed picture filters the converted colours where the direct draw
    // converted the filtered ones; between very different neighbours (saturated colours beyond the screen's
    // gamut) the two part ways, so the picture is one whose neighbours differ little.
    bool smooth = false;
};

const Case cases[] = {
    {"native, no profile", StreamColour::native, Screen::srgb, 320, 200, 0},
    {"Display P3 to sRGB without a profile", StreamColour::displayP3, Screen::srgb, 320, 200, 0},
    {"Display P3 to an sRGB profile of tables", StreamColour::displayP3, Screen::srgbInTables, 320, 200, 0},
    {"Display P3 to a Display P3 screen", StreamColour::displayP3, Screen::displayP3, 320, 200, 0},
    {"native on a profiled screen", StreamColour::native, Screen::srgbInTables, 320, 200, 0},
    {"native, scaled", StreamColour::native, Screen::srgb, 480, 300, 0},
    {"native, scaled down with bars", StreamColour::native, Screen::srgb, 250, 200, 0},
    {"Display P3, scaled", StreamColour::displayP3, Screen::srgb, 480, 300, 1, true},
    {"Display P3 through tables, scaled", StreamColour::displayP3, Screen::srgbInTables, 480, 300, 1, true},
};

// A case's stream and corpus, and a viewer of its screen with the stream configured.
struct Scene {
    explicit Scene(const Case& c, BlockDecoding decoding = BlockDecoding::byRenderer)
        : config{streamWidth, streamHeight, 1, c.colour}, sets(corpus(config, c.smooth)),
          viewer(c.drawableWidth, c.drawableHeight, profileOf(c.screen), decoding) {
        viewer.widget.renderer().setPendingConfig(config);
    }

    const StreamConfig config;
    const std::vector<TileSet> sets;
    Viewer viewer;
};

// The viewer's screen is the picture drawn straight from the same tiles, and mostly lit.
void expectTheDirectPicture(const QImage& shown, const StreamConfig& config, const std::vector<TileSet>& sets,
                            const Case& c) {
    const QImage expected =
        test::directPicture(config, sets, profileOf(c.screen), c.drawableWidth, c.drawableHeight);
    const Difference difference = compare(shown, expected, c.tolerance);
    EXPECT_EQ(difference.pixels, 0) << "worst " << difference.worst << ", first " << difference.first;
    EXPECT_GT(difference.lit, difference.compared / 2);
}

// Blocks decoded on the processor (as a software renderer does) and in the shader (as a GPU does).
class ComposedPictureDecoded : public ::testing::TestWithParam<BlockDecoding> {};

// Every frame taken in its own pass and painted before the next: the composed picture grows tile by tile.
TEST_P(ComposedPictureDecoded, EqualsTheDirectPictureFramesPaintedOneByOne) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c, GetParam());
        auto& [config, sets, viewer] = scene;
        std::uint32_t id = 0;
        for (const TileSet& set : sets) {
            viewer.widget.renderer().appendPendingFrame(decoded(++id, set, config));
            viewer.runScheduled();
            viewer.widget.paintNow();
        }
        expectTheDirectPicture(viewer.picture(), config, sets, c);
    }
}

// Frames that arrive between two paints: taken in one pass or several, painted once.
TEST_P(ComposedPictureDecoded, EqualsTheDirectPictureFramesTakenBetweenPaints) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene scene(c, GetParam());
        auto& [config, sets, viewer] = scene;
        viewer.widget.renderer().appendPendingFrame(decoded(1, sets[0], config));
        viewer.widget.renderer().appendPendingFrame(decoded(2, sets[1], config));
        viewer.widget.drawPassNow();
        viewer.widget.renderer().appendPendingFrame(decoded(3, sets[2], config));
        viewer.widget.drawPassNow();
        viewer.widget.renderer().appendPendingFrame(decoded(4, sets[3], config));
        viewer.widget.drawPassNow();
        expectTheDirectPicture(viewer.picture(), config, sets, c);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, ComposedPictureDecoded,
                         ::testing::Values(BlockDecoding::onProcessor, BlockDecoding::inShader),
                         [](const auto& param) {
                             return param.param == BlockDecoding::onProcessor ? "OnTheProcessor"
                                                                              : "InTheShader";
                         });

// The pointer travels and goes: each paint redraws only its old and new places, and the picture under them
// comes back as it was.
TEST(ComposedPicture, APointerThatMovedLeavesThePictureAsItWas) {
    for (const Case& c : {cases[1], cases[5]}) {
        SCOPED_TRACE(c.name);
        Scene scene(c);
        auto& [config, sets, viewer] = scene;
        Renderer& renderer = viewer.widget.renderer();
        std::uint32_t id = 0;
        for (const TileSet& set : sets) {
            renderer.appendPendingFrame(decoded(++id, set, config));
        }
        Bytes image(12 * 12 * 4);
        for (std::size_t at = 0; at < image.size(); at += 4) {
            image[at] = 200;
            image[at + 3] = at % 8 == 0 ? 255 : 128;
        }
        renderer.setPendingCursorImage(CursorImage{12, 12, 2.5F, 1.5F, image});
        for (const auto& [x, y] :
             {std::pair{10.0F, 10.0F}, std::pair{63.5F, 70.25F}, std::pair{200.0F, 150.0F},
              std::pair{318.0F, 198.0F}, std::pair{-4.0F, 100.0F}}) {
            renderer.setCursor(CursorState{x, y, true});
            viewer.runScheduled();
            viewer.widget.paintNow();
        }
        const QImage withPointer = viewer.picture();
        renderer.setCursor(CursorState{0, 0, false});
        viewer.runScheduled();
        const QImage expected =
            test::directPicture(config, sets, profileOf(c.screen), c.drawableWidth, c.drawableHeight);
        EXPECT_GT(compare(withPointer, expected, c.tolerance).pixels, 0);
        expectTheDirectPicture(viewer.picture(), config, sets, c);
    }
}

// Paints that draw only what changed (the test's software renderer keeps the window's picture between
// paints): what reaches the screen after frames, pointer moves and the pointer's going is the picture.
TEST(ComposedPicture, PaintsOfOnlyTheChangesLeaveTheWholePictureOnTheScreen) {
    for (const Case& c : {cases[0], cases[1], cases[5]}) {
        SCOPED_TRACE(c.name);
        Scene scene(c);
        auto& [config, sets, viewer] = scene;
        Renderer& renderer = viewer.widget.renderer();
        viewer.runScheduled();
        viewer.widget.paintNow();
        ASSERT_TRUE(viewer.widget.bufferKept());
        renderer.setPendingCursorImage(CursorImage{12, 12, 0, 0, Bytes(12 * 12 * 4, 255)});
        std::uint32_t id = 0;
        float x = 0;
        for (const TileSet& set : sets) {
            renderer.appendPendingFrame(decoded(++id, set, config));
            renderer.setCursor(CursorState{x += 70, 90, true});
            viewer.runScheduled();
            viewer.widget.paintNow();
        }
        renderer.setCursor(CursorState{0, 0, false});
        viewer.runScheduled();
        viewer.widget.paintNow();
        expectTheDirectPicture(viewer.onScreen(), config, sets, c);
    }
}

// A pointer that changes its image where it stands (same size and hot spot, as a busy pointer turns): the
// paint that follows puts the new image on the screen, read back from the window rather than painted again.
TEST(ComposedPicture, APointerImageChangedInPlaceReachesTheScreenAtTheNextPaint) {
    for (const Case& c : {cases[0], cases[5]}) {
        SCOPED_TRACE(c.name);
        Scene scene(c);
        auto& [config, sets, viewer] = scene;
        Renderer& renderer = viewer.widget.renderer();
        std::uint32_t id = 0;
        for (const TileSet& set : sets) {
            renderer.appendPendingFrame(decoded(++id, set, config));
        }
        const auto opaque = [](std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
            Bytes image;
            for (int pixel = 0; pixel < 12 * 12; ++pixel) {
                image.insert(image.end(), {red, green, blue, 255});
            }
            return CursorImage{12, 12, 3, 2, image};
        };
        renderer.setPendingCursorImage(opaque(250, 20, 20));
        renderer.setCursor(CursorState{150, 100, true});
        viewer.runScheduled();
        viewer.widget.paintNow();
        ASSERT_TRUE(viewer.widget.bufferKept());

        renderer.setPendingCursorImage(opaque(20, 250, 20));
        viewer.runScheduled();
        viewer.widget.paintNow();
        const QImage shown = viewer.onScreen();

        // The middle of the pointer shows the new image's colour.
        const PictureRect fit = fitPicture(c.drawableWidth, c.drawableHeight, streamWidth, streamHeight);
        const double scale = static_cast<double>(fit.width) / streamWidth;
        const QPoint middle(static_cast<int>(fit.x + (150 - 3 + 6) * scale),
                            static_cast<int>(fit.y + (100 - 2 + 6) * scale));
        EXPECT_EQ(shown.pixelColor(middle).name().toStdString(), QColor(20, 250, 20).name().toStdString());
        // And the screen is what a whole paint makes now.
        const Difference difference = compare(shown, viewer.picture(), 0);
        EXPECT_EQ(difference.pixels, 0) << "worst " << difference.worst << ", first " << difference.first;
        EXPECT_GT(difference.lit, difference.compared / 2);
    }
}

// A new screen profile composes the whole picture again in the screen's new colour.
TEST(ComposedPicture, FollowsANewScreenProfile) {
    const StreamConfig config{streamWidth, streamHeight, 1, StreamColour::displayP3};
    const std::vector<TileSet> sets = corpus(config);
    Viewer viewer(streamWidth, streamHeight, {});
    viewer.widget.renderer().setPendingConfig(config);
    std::uint32_t id = 0;
    for (const TileSet& set : sets) {
        viewer.widget.renderer().appendPendingFrame(decoded(++id, set, config));
    }
    viewer.runScheduled();
    viewer.widget.paintNow();
    viewer.widget.setScreenProfile(test::srgbProfileBytesInTables());
    viewer.runScheduled();
    const QImage expected =
        test::directPicture(config, sets, test::srgbProfileBytesInTables(), streamWidth, streamHeight);
    const Difference difference = compare(viewer.picture(), expected, 0);
    EXPECT_EQ(difference.pixels, 0) << "worst " << difference.worst << ", first " << difference.first;
}

} // namespace
} // namespace kestrova

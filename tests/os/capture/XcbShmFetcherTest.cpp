/*
 * Checks that XcbShmFetcher brings the requested boxes of the screen into shared memory and leaves
 * the rest of the target alone. Set-up paints an Xvfb screen with a pattern whose colour follows
 * from the position, so the expected value of a pixel can be worked out again. For each case the
 * test fills the target with a marker, fetches the boxes, then compares the byte count and the
 * whole target. The suite runs twice, without and with colour conversion.
 */
#include "os/capture/XcbShmFetcher.h"

#include "os/dispatch/ThreadPool.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

constexpr int screenWidth = 640;
constexpr int screenHeight = 480;
// Pixels of the target that no fetch has written; an alpha no fetched pixel has.
constexpr std::uint32_t untouched = 0x11223344u;

// Neighbouring pixels differ, so a fetch that is off by one shows: (1, 0) gives 0x010307 and (0,
// 1) gives 0x0B0503. The mask leaves the top byte zero, where the test puts an opaque alpha.
std::uint32_t patternAt(int x, int y) {
    return (static_cast<std::uint32_t>(x) * 0x010307u + static_cast<std::uint32_t>(y) * 0x0B0503u) &
           0xFFFFFFu;
}

// The far edges are exclusive, so a box from 100 to 164 has 64 columns.
bool inside(const pixman_box32_t& box, int x, int y) {
    return x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
}

struct Case {
    const char* name;
    std::vector<pixman_box32_t> boxes;
    // Rows the server brings whole, beside the boxes.
    std::vector<std::pair<int, int>> wholeRows;
    // The expected fetchedBytes. A wide box counts all 640 columns, and rows it shares with
    // another box count once: a box over rows 205 to 229 beside whole rows 200 to 209 adds just 20
    // rows.
    std::uint64_t bytes;
};

class XcbShmFetcherTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(screenWidth, screenHeight);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        auto client = test::XClient::connect(server->display());
        ASSERT_TRUE(client);
        std::vector<std::uint32_t> pattern;
        for (int y = 0; y < screenHeight; ++y) {
            for (int x = 0; x < screenWidth; ++x) {
                pattern.push_back(patternAt(x, y));
            }
        }
        client->put(0, 0, screenWidth, screenHeight, pattern);
        // Opened while the drawing client is still connected: an X server run without -noreset
        // resets when its last client leaves, which would wipe the pattern.
        connection = XcbConnection::open(server->display());
        ASSERT_TRUE(connection);
    }

    std::unique_ptr<test::XvfbServer> server;
    std::optional<XcbConnection> connection;
};

// Fetches only what was asked for, each pixel made opaque and converted exactly once, whether a box comes
// on its own or with whole rows.
TEST_P(XcbShmFetcherTest, BringsTheBoxesAndOnlyTheirColumnsUnlessWide) {
    const bool converted = GetParam();
    const Case cases[] = {
        {"a small box", {{100, 50, 164, 114}}, {}, 64 * 64 * 4},
        {"two small boxes", {{10, 10, 42, 42}, {500, 300, 532, 340}}, {}, (32 * 32 + 32 * 40) * 4},
        {"a wide box takes whole rows", {{0, 200, 400, 210}}, {{200, 210}}, screenWidth * 10 * 4},
        {"a narrow box partly in a wide box's rows",
         {{0, 200, 400, 210}, {500, 205, 520, 230}},
         {{200, 210}},
         (screenWidth * 10 + 20 * 20) * 4},
        {"the whole screen",
         {{0, 0, screenWidth, screenHeight}},
         {{0, screenHeight}},
         std::uint64_t{screenWidth} * screenHeight * 4},
    };
    ColourConverter reference({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto memory = SharedMemory::make(std::size_t{screenWidth} * screenHeight * 4);
        ASSERT_TRUE(memory);
        PixelBuffer target{screenWidth, screenHeight, std::size_t{screenWidth} * 4, memory->data()};
        auto* pixels = reinterpret_cast<std::uint32_t*>(memory->data());
        std::fill_n(pixels, screenWidth * screenHeight, untouched);
        // Each case has its own fetcher, so the byte count belongs to this one fetch. A null
        // converter leaves the pixels native, and an empty profile stands for sRGB.
        XcbShmFetcher fetcher(*connection, {0, 0, screenWidth, screenHeight},
                              converted ? std::make_unique<ColourConverter>(std::span<const std::uint8_t>{})
                                        : nullptr,
                              std::make_shared<ThreadPool>(3));
        std::uint32_t segment = 0;
        ASSERT_TRUE(fetcher.attach(*memory, segment));
        ASSERT_TRUE(fetcher.fetch(segment, target, c.boxes));
        EXPECT_EQ(fetcher.fetchedBytes(), c.bytes);
        for (int y = 0; y < screenHeight; ++y) {
            const bool wholeRow = std::any_of(c.wholeRows.begin(), c.wholeRows.end(), [&](const auto& rows) {
                return y >= rows.first && y < rows.second;
            });
            for (int x = 0; x < screenWidth; ++x) {
                const bool fetched =
                    wholeRow || std::any_of(c.boxes.begin(), c.boxes.end(),
                                            [&](const auto& box) { return inside(box, x, y); });
                // Pixels of a whole row count as fetched even outside the boxes, so they too must
                // be opaque and converted.
                std::uint32_t expected = fetched ? 0xFF000000u | patternAt(x, y) : untouched;
                if (fetched && converted) {
                    reference.convert(reinterpret_cast<std::uint8_t*>(&expected), 4, 0, 0, 1, 1);
                }
                ASSERT_EQ(pixels[y * screenWidth + x], expected) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(NativeAndDisplayP3, XcbShmFetcherTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "DisplayP3" : "Native";
                         });

} // namespace
} // namespace kestrova

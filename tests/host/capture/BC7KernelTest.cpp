#include "host/capture/BC7Kernel.h"

#include "host/capture/BC7Reference.h"
#include "host/capture/BC7Tables.h"
#include "tests/support/TestPictures.h"

#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using BC7Reference::Pixels;
using test::bgra;

BC7Texels texelsOf(const std::array<std::uint32_t, 4>& columns) {
    BC7Texels t{};
    for (std::size_t k = 0; k < 16; ++k) {
        t[k] = columns[k % 4];
    }
    return t;
}

// Worked out by hand from the format: endpoints, p-bits and indices below each case.
struct Golden {
    const char* name;
    BC7Texels texels;
    BC7Block expected;
};

const std::uint32_t kBlack = bgra(0, 0, 0);
const std::uint32_t kWhite = bgra(255, 255, 255);

std::uint32_t red(int r) {
    return bgra(r, 64, 64);
}
std::uint32_t green(int g) {
    return bgra(129, g, 129);
}
const BC7Texels kModeOneTexels{red(0),     red(253), green(0), green(253), red(107),   red(0),
                               green(146), green(0), red(253), red(107),   green(253), green(146),
                               red(0),     red(253), green(0), green(253)};

std::vector<Golden> goldens() {
    return {
        // Even colour: p = 0 hits it exactly; q = (64, 32, 100) twice, every index 0.
        {"flat even",
         texelsOf({bgra(128, 64, 200), bgra(128, 64, 200), bgra(128, 64, 200), bgra(128, 64, 200)}),
         {0x40, 0x20, 0x10, 0x04, 0x22, 0x93, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // Odd colour: p = 1 gives (127, 63, 201) exactly; q = (63, 31, 100) twice.
        {"flat odd",
         texelsOf({bgra(127, 63, 201), bgra(127, 63, 201), bgra(127, 63, 201), bgra(127, 63, 201)}),
         {0xC0, 0xDF, 0xEF, 0xF3, 0x21, 0x93, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // Black columns 0-1, white 2-3: endpoint 0 black (p 0), endpoint 1 white q 127 with p 1; indices 0
        // and 15, no refit (error 0).
        {"black and white",
         texelsOf({kBlack, kBlack, kWhite, kWhite}),
         {0x40, 0xC0, 0x1F, 0xF0, 0x07, 0xFC, 0xFF, 0x7F, 0x01, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
        // White first: pixel 0 takes index 15, so the endpoints (and p-bits) swap and white becomes 0.
        {"anchor swap",
         texelsOf({kWhite, kWhite, kBlack, kBlack}),
         {0xC0, 0x3F, 0xE0, 0x0F, 0xF8, 0x03, 0xFE, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
        // Columns 0-1 on a red line (R 0, 107, 253 at G = B = 64), columns 2-3 on a green line (G 0, 146,
        // 253 at R = B = 129): no single line fits, partition 0 fits both exactly (score 0, all others
        // above). Every colour is exact with 6-bit endpoints and p 0: subset 0 (0,16,16) to (63,16,16),
        // subset 1 (32,0,32) to (32,63,32); indices 0/3/7 hit 0, 107 and 253, and 0/4/7 hit 0, 146 and 253.
        // Pixel 15 (green 253) takes index 7, so subset 1 swaps its endpoints and its indices become 7 - i.
        {"mode 1",
         kModeOneTexels,
         {0x02, 0xC0, 0x0F, 0x82, 0x10, 0xF4, 0x03, 0x10, 0x04, 0x82, 0xF0, 0x63, 0xD8, 0x3F, 0x0C, 0x3F}},
    };
}

TEST(BC7Kernel, HandWorkedBlocks) {
    for (const Golden& g : goldens()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(BC7Reference::encodeBlock(g.texels), g.expected);
        EXPECT_EQ(encodeBC7(g.texels), g.expected);
    }
}

TEST(BC7Kernel, HandWorkedModeOneErrors) {
    const Pixels px = BC7Reference::pixelsOf(kModeOneTexels);
    EXPECT_EQ(BC7Reference::partitionScore(px, 0), 0.0F);
    for (int p = 1; p < 64; ++p) {
        EXPECT_GT(BC7Reference::partitionScore(px, p), 100.0F) << p;
    }
    EXPECT_EQ(BC7Reference::bestPartition(px), 0);
    EXPECT_EQ(BC7Reference::encodeMode1(px, 0).error, 0);
    EXPECT_GT(BC7Reference::encodeMode6(px).error, BC7Tables::kMode1Threshold);
}

TEST(BC7Kernel, AlphaIsIgnored) {
    BC7Texels t = texelsOf({kBlack, kBlack, kWhite, bgra(10, 200, 30)});
    BC7Texels u = t;
    for (std::size_t k = 0; k < 16; ++k) {
        u[k] = (u[k] & 0xFFFFFFU) | (static_cast<std::uint32_t>(k * 16) << 24);
    }
    EXPECT_EQ(encodeBC7(t), encodeBC7(u));
    EXPECT_EQ(BC7Reference::encodeBlock(t), BC7Reference::encodeBlock(u));
}

TEST(BC7Kernel, Quantize7HalvesToEvenAndPrefersPZeroOnTies) {
    // 5 / 2 = 2.5 rounds to 2: with p 0 the colour (4, 2, 2) costs 1, with p 1 (5, 1, 1) costs 2.
    const auto a = BC7Reference::quantize7({5, 2, 2});
    EXPECT_EQ(a.p, 0);
    EXPECT_EQ(a.q, (std::array<int, 3>{2, 1, 1}));
    // 1.5 lies 0.5 from 1 (p 1) and from 2 (p 0): the first, p 0, stays.
    const auto b = BC7Reference::quantize7({1.5F, 1.5F, 1.5F});
    EXPECT_EQ(b.p, 0);
    EXPECT_EQ(b.colour, (BC7Reference::Rgb{2, 2, 2}));
    // 255 with p 0 would round 127.5 up to 128: clamped to 127 (254, one off; p 1 would miss both 254s).
    const auto c = BC7Reference::quantize7({255, 254, 254});
    EXPECT_EQ(c.p, 0);
    EXPECT_EQ(c.q, (std::array<int, 3>{127, 127, 127}));
}

TEST(BC7Kernel, Quantize6Cases) {
    struct Case {
        int e;
        int p;
        int q;
    };
    // 255 * 127 / 255 = 127: p 0 gives mid 63.5 -> 64 -> 63 (253); p 1 gives 63 (255).
    // 0 with p 1: mid -0.5 rounds to 0, expanding to 2; lo is the same value, hi (6) is farther.
    // 128: 63.75 -> 32 with p 0 expands to 129; lo 31 expands to 125: mid stays.
    // 2 with p 0: mid 0.498 -> 0 expands to 0, hi 1 expands to 4: equally far, so mid stays.
    for (const Case& c :
         std::vector<Case>{{255, 0, 63}, {255, 1, 63}, {0, 1, 0}, {0, 0, 0}, {128, 0, 32}, {2, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.e << " p " << c.p);
        EXPECT_EQ(BC7Reference::quantize6(c.e, c.p), c.q);
    }
    EXPECT_EQ(BC7Reference::expand6(63, 1), 255);
    EXPECT_EQ(BC7Reference::expand6(63, 0), 253);
    EXPECT_EQ(BC7Reference::expand6(32, 0), 129);
}

TEST(BC7Kernel, ExtremesTakeTheFirstOfEqualMembers) {
    // A flat set stops the iteration at once and yields its first member twice.
    Pixels flat{};
    flat.fill({9, 9, 9});
    const auto e = BC7Reference::extremes(flat, 0x0F00, 1);
    EXPECT_EQ(e.iMin, 8);
    EXPECT_EQ(e.iMax, 8);
    // Members of subset 0 of mask 0xFF01 are pixels 1 to 7: black at 1 and 3, white at the others.
    Pixels px{};
    px.fill({255, 255, 255});
    px[1] = {0, 0, 0};
    px[3] = {0, 0, 0};
    px[0] = {0, 0, 0}; // in subset 1, so not a member
    const auto f = BC7Reference::extremes(px, 0xFF01, 0);
    EXPECT_EQ(f.iMin, 1);
    EXPECT_EQ(f.iMax, 2);
}

TEST(BC7Kernel, PartitionTiesKeepTheLowestNumber) {
    Pixels flat{};
    flat.fill({40, 80, 120});
    EXPECT_EQ(BC7Reference::bestPartition(flat), 0); // every score is 0
    // Columns 0-2 vary in green only, column 3 is red: partition 1 splits them into two sets that vary
    // along one channel at most, which scores exactly 0; partition 0 mixes both kinds in subset 1.
    const std::uint32_t a1 = bgra(0, 50, 50);
    const std::uint32_t a2 = bgra(0, 90, 50);
    const std::uint32_t b = bgra(200, 50, 50);
    const Pixels px = BC7Reference::pixelsOf({a1, a1, a2, b, a1, a1, a1, b, a1, a1, a2, b, a1, a1, a1, b});
    EXPECT_GT(BC7Reference::partitionScore(px, 0), 0.0F);
    int zeros = 0;
    for (int p = 1; p < 64; ++p) {
        zeros += BC7Reference::partitionScore(px, p) == 0.0F ? 1 : 0;
    }
    EXPECT_EQ(BC7Reference::partitionScore(px, 1), 0.0F);
    EXPECT_GE(zeros, 2); // a true tie
    EXPECT_EQ(BC7Reference::bestPartition(px), 1);
}

TEST(BC7Kernel, LineResidualOfCollinearAndFlatSets) {
    EXPECT_EQ(BC7Reference::lineResidual(4, {40, 40, 40}, {400, 400, 400}, {400, 400, 400}), 0.0F);
    // Two points (0,0,0) and (2,0,0) and one (1,1,0): off the line by 2/3 in total.
    const float r = BC7Reference::lineResidual(3, {3, 1, 0}, {5, 1, 0}, {1, 0, 0});
    EXPECT_NEAR(r, 2.0F / 3.0F, 1e-5F);
}

TEST(BC7Kernel, PartitionTableAnchorsLieInSubsetOne) {
    for (std::size_t p = 0; p < 64; ++p) {
        SCOPED_TRACE(p);
        EXPECT_EQ(BC7Tables::kPartitions[p] & 1U, 0U);
        EXPECT_NE((BC7Tables::kPartitions[p] >> BC7Tables::kAnchors[p]) & 1U, 0U);
    }
    EXPECT_EQ(BC7Tables::kAnchors[35], 8);
}

TEST(BC7Kernel, FlatBlocksOfEveryGreyAndParity) {
    test::TestRandom rng(7);
    std::vector<std::uint32_t> colours;
    for (int v = 0; v < 256; ++v) {
        colours.push_back(bgra(v, v, v));
        colours.push_back(bgra(v, 255 - v, v ^ 1));
    }
    for (int v = 0; v < 256; ++v) {
        for (int g : {0, 1, 254, 255}) {
            for (int b : {0, 1, 128, 255}) {
                colours.push_back(bgra(v, g, b));
                colours.push_back(bgra(g, v, b));
            }
        }
    }
    for (int i = 0; i < 2000; ++i) {
        colours.push_back(rng.colour());
    }
    for (std::uint32_t c : colours) {
        BC7Texels t{};
        t.fill(c);
        const BC7Block expected = BC7Reference::encodeBlock(t);
        ASSERT_EQ(encodeBC7(t), expected) << std::hex << c;
        ASSERT_EQ(encodeBC7Baseline(t), expected) << std::hex << c;
    }
}

// Blocks that stress the search: few colours, near-lines, noise, anti-aliased edges, extremes.
std::vector<BC7Texels> stressBlocks(int count, std::uint64_t seed) {
    test::TestRandom rng(seed);
    std::vector<BC7Texels> blocks;
    for (int i = 0; i < count; ++i) {
        BC7Texels t{};
        const int kind = i % 6;
        std::array<std::uint32_t, 4> palette{rng.colour(), rng.colour(), rng.colour(), rng.colour()};
        for (std::size_t k = 0; k < 16; ++k) {
            switch (kind) {
            case 0:
                t[k] = static_cast<std::uint32_t>(rng.next());
                break;
            case 1:
                t[k] = palette[static_cast<std::size_t>(rng.below(2))];
                break;
            case 2:
                t[k] = palette[static_cast<std::size_t>(rng.below(3))];
                break;
            case 3:
                t[k] = test::mix(palette[0], palette[1], rng.below(4) * 85);
                break;
            case 4:
                t[k] = test::mix(palette[0], palette[1], static_cast<int>(k) * 17) ^
                       static_cast<std::uint32_t>(rng.below(4));
                break;
            default:
                t[k] = rng.below(2) != 0 ? bgra(rng.below(2) * 255, rng.below(2) * 255, rng.below(2) * 255)
                                         : palette[0];
                break;
            }
        }
        blocks.push_back(t);
    }
    return blocks;
}

TEST(BC7Kernel, FastKernelMatchesTheReference) {
    // Both machine paths of the fast kernel (wide vectors where the processor has them, the baseline
    // instruction set otherwise).
    for (const BC7Texels& t : stressBlocks(12000, 11)) {
        const BC7Block expected = BC7Reference::encodeBlock(t);
        ASSERT_EQ(encodeBC7(t), expected);
        ASSERT_EQ(encodeBC7Baseline(t), expected);
    }
}

// Each machine path on the stress blocks, the hand-worked ones and flat blocks of every grey, in batches
// of awkward sizes so that lane groups and batches end part-full. Says which paths ran.
TEST(BC7Kernel, EveryMachinePathMatchesTheReference) {
    std::vector<BC7Texels> texels = stressBlocks(12000, 11);
    for (const Golden& g : goldens()) {
        texels.push_back(g.texels);
    }
    for (int v = 0; v < 256; v += 3) {
        BC7Texels t{};
        t.fill(bgra(v, 255 - v, v ^ 1));
        texels.push_back(t);
    }
    std::vector<BC7Block> expected;
    for (const BC7Texels& t : texels) {
        expected.push_back(BC7Reference::encodeBlock(t));
    }
    std::string ran;
    for (BC7Path path : {BC7Path::plain, BC7Path::avx2, BC7Path::avx512}) {
        const std::string name = bc7PathName(path);
        if (!bc7PathAvailable(path)) {
            RecordProperty("path_" + name, "not available on this processor");
            std::printf("BC7 path %s: not available on this processor\n", name.c_str());
            continue;
        }
        SCOPED_TRACE(name);
        std::vector<BC7Block> blocks(texels.size());
        for (std::size_t start = 0, size = 1; start < texels.size(); start += size, size = size % 300 + 37) {
            const std::size_t n = std::min(size, texels.size() - start);
            encodeBC7Blocks(path, std::span(texels).subspan(start, n), std::span(blocks).subspan(start, n));
        }
        for (std::size_t i = 0; i < texels.size(); ++i) {
            ASSERT_EQ(blocks[i], expected[i]) << "block " << i;
        }
        RecordProperty("path_" + name, "ran");
        std::printf("BC7 path %s: ran, %zu blocks equal to the reference\n", name.c_str(), texels.size());
        ran += ran.empty() ? name : " " + name;
    }
    RecordProperty("paths_run", ran);
    std::vector<BC7Block> fastest(texels.size());
    encodeBC7Blocks(texels, fastest);
    EXPECT_EQ(fastest, expected) << bc7PathName(bc7FastestPath());
}

TEST(BC7Kernel, ModeOneOnlyWhenStrictlyBetter) {
    int modeOne = 0;
    for (const BC7Texels& t : stressBlocks(3000, 5)) {
        const Pixels px = BC7Reference::pixelsOf(t);
        const auto m6 = BC7Reference::encodeMode6(px);
        const BC7Block block = encodeBC7(t);
        if (m6.error <= BC7Tables::kMode1Threshold) {
            ASSERT_EQ(block, m6.block);
            continue;
        }
        const auto m1 = BC7Reference::encodeMode1(px, BC7Reference::bestPartition(px));
        ASSERT_EQ(block, m1.error < m6.error ? m1.block : m6.block);
        modeOne += m1.error < m6.error ? 1 : 0;
    }
    EXPECT_GT(modeOne, 100);
}

} // namespace
} // namespace kestrova

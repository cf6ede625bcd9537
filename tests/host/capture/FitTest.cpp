#include "host/capture/ScreenCapture.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct FitCase {
    Size source;
    Size target;
    Rect expected;
};

class FitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitTest, DrawsTheSourceCentredWithItsAspectKept) {
    const FitCase& c = GetParam();
    EXPECT_EQ(ScreenCapture::fit(c.source, c.target), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitTest,
    ::testing::Values(
        // Same aspect: the whole target.
        FitCase{{1920, 1080}, {5120, 2880}, {0, 0, 5120, 2880}},
        // s = 3.2: 4608 × 2880 at x = 256.
        FitCase{{1440, 900}, {5120, 2880}, {256, 0, 4608, 2880}},
        // s = 0.6: odd target sides are never exceeded, the origin is rounded down.
        FitCase{{1000, 1000}, {1001, 600}, {200, 0, 600, 600}},
        // Halves round away from zero to the even side: 2 × round(100.5) = 202 … capped by the target.
        FitCase{{1000, 201}, {1000, 1000}, {0, 399, 1000, 202}},
        // An empty or negative source side: the whole target.
        FitCase{{0, 900}, {5120, 2880}, {0, 0, 5120, 2880}},
        FitCase{{1440, -1}, {800, 600}, {0, 0, 800, 600}},
        // Never a zero side: a sliver of a source still gets two pixels …
        FitCase{{10000, 1}, {1000, 1000}, {0, 499, 1000, 2}},
        FitCase{{1, 10000}, {1000, 1000}, {499, 0, 2, 1000}},
        // … or the whole of a target narrower than that.
        FitCase{{10000, 1}, {1000, 1}, {0, 0, 1000, 1}}, FitCase{{1, 10000}, {1, 1}, {0, 0, 1, 1}},
        // An empty target stays empty.
        FitCase{{1920, 1080}, {0, 0}, {0, 0, 0, 0}}));

} // namespace
} // namespace kestrova

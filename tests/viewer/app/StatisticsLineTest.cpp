/*
 * Checks the text StatisticsLine::of makes from two seconds' worth of frames, bytes and optional
 * sound figures.
 */
#include "viewer/app/StatisticsLine.h"

#include <clocale>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(StatisticsLineTest, FiguresForTwoSeconds) {
    // Without frames there is no line, even when bytes and sound figures are present.
    EXPECT_EQ(StatisticsLine::of(0, 123456, StatisticsLine::Sound{40, 1}), std::nullopt);
    // 119 frames / 2 s is 59.5; 53,000,000 bytes * 8 / 2 s is 212 Mbit/s.
    EXPECT_EQ(StatisticsLine::of(119, 53'000'000, std::nullopt), "Viewer: 59.5 fps, 212 Mbit/s");
    EXPECT_EQ(StatisticsLine::of(120, 1'000'000, StatisticsLine::Sound{41.4, 3}),
              "Viewer: 60.0 fps, 4 Mbit/s, audio buffer 41 ms, 3 dropouts");
}

} // namespace
} // namespace kestrova

/*
 * Pins the exact text that StatsText builds from a period's figures: picture size and frame rate,
 * link and bit rate, decrypt and decode times, optional studio and sound lines, and the host's
 * name last. Stats hold totals, so rates come from dividing by the seconds and times from dividing
 * by the frames.
 */
#include "viewer/status/StatsText.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Size = StatsText::PictureSize;
using Sound = StatsText::Sound;

// Optional fields left out of a row stay nullopt, and the text then drops that part, or says
// "Connected" where the link is unknown.
struct StatsCase {
    const char* name;
    ViewerStats stats;
    std::optional<Size> size = std::nullopt;
    std::optional<std::string> link = std::nullopt;
    std::optional<Sound> sound = std::nullopt;
    std::optional<double> exact = std::nullopt;
    const char* text; // UTF-8, the host's name last
};

TEST(StatsTextTest, LinesForEachSetOfFigures) {
    const StatsCase cases[] = {
        {.name = "two seconds over Thunderbolt",
         .stats = {2, 120, 600000000, 0.2F, 0.6F},
         .size = Size{2560, 1440},
         .link = "Thunderbolt Bridge",
         .text = "2560\u00D71440 \u00B7 60 fps\nThunderbolt Bridge \u00B7 2.40 Gbit/s\n"
                 "decrypt 1.7 ms \u00B7 decode 5.0 ms\nStudio"},
        {.name = "just under a gigabit stays in megabits",
         .stats = {1, 30, 124875000, 0, 0},
         .link = "Ethernet",
         .text = "30 fps\nEthernet \u00B7 999 Mbit/s\ndecrypt 0.0 ms \u00B7 decode 0.0 ms\nStudio"},
        {.name = "a gigabit is shown in gigabits",
         .stats = {1, 30, 125000000, 0, 0},
         .link = "Ethernet",
         .text = "30 fps\nEthernet \u00B7 1.00 Gbit/s\ndecrypt 0.0 ms \u00B7 decode 0.0 ms\nStudio"},
        {.name = "no link known, studio and sound figures",
         .stats = {2, 100, 2500000, 0.05F, 0.1F},
         .size = Size{1920, 1080},
         .sound = Sound{41.6, 3},
         .exact = 0.256,
         .text =
             "1920\u00D71080 \u00B7 50 fps\nConnected \u00B7 10 Mbit/s\ndecrypt 0.5 ms \u00B7 decode 1.0 ms\n"
             "studio: 26% exact\nsound 42 ms buffered \u00B7 3 dropouts\nStudio"},
        {.name = "no time and no frames divide by the floors",
         .stats = {0, 0, 1000, 0.002F, 0.004F},
         .text = "0 fps\nConnected \u00B7 8 Mbit/s\ndecrypt 2.0 ms \u00B7 decode 4.0 ms\nStudio"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatsText::of(row.stats, row.size, row.link, "Studio", row.sound, row.exact).toStdString(),
                  row.text);
    }
}

// Four lines need three breaks: frame rate, link, times and host. A newline kept from either name
// would raise the count; the one in the host's name becomes a space.
TEST(StatsTextTest, ThePeersTextsCannotAddLines) {
    const QString text = StatsText::of({1, 1, 0, 0, 0}, std::nullopt, std::string("Wi-Fi\nfake"), "Stu\ndio",
                                       std::nullopt, std::nullopt);
    EXPECT_EQ(text.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(text.endsWith(QStringLiteral("Stu dio")));
}

// The ending is the single character U+2026, so three full stops would not match.
TEST(StatsTextTest, WaitsForThePictureFirst) {
    EXPECT_EQ(StatsText::waiting().toStdString(), "Waiting for the picture\u2026");
}

} // namespace
} // namespace kestrova

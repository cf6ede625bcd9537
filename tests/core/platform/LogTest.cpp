/*
 * Checks that text from a peer cannot break up a log line, that a line reaches the installed sink
 * whole, and that numbers look the same in every locale.
 */
#include "core/platform/Log.h"

#include "core/platform/Format.h"

#include <clocale>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(Log, PeerTextLosesControlCharactersAndIllFormedBytes) {
    // U+FFFD, put in once per replaced character: \xC2\x85 is two bytes but one control character,
    // so it gives one mark.
    const std::string R = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"Studio iMac", "Studio iMac"},
        {"evil\nError: forged line", "evil" + R + "Error: forged line"},
        {"bell\x07tab\tesc\x1b[31m", "bell" + R + "tab" + R + "esc" + R + "[31m"},
        {"del\x7f", "del" + R},
        {"c1\xC2\x85next", "c1" + R + "next"},
        {"\xC3\xA9t\xC3\xA9 \xC2\xA0nbsp", "\xC3\xA9t\xC3\xA9 \xC2\xA0nbsp"},
        {"bad\xFF", "bad" + R},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Log::peerText(c.input), c.expected) << c.input;
    }
}

TEST(Log, LinesGoToTheInstalledSinkWhole) {
    std::vector<std::string> lines;
    Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
    Log::line("Pairing: paired with " + Log::peerText("iMac\r"));
    // The sink refers to the local vector, so it is removed before that goes away.
    Log::setSink({});
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0], "Pairing: paired with iMac\xEF\xBF\xBD");
}

TEST(Format, FixedUsesADotWhateverTheLocale) {
    // A C locale with a comma is not installed on every machine; to_chars ignores the locale anyway.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Format::fixed(12.345, 1), "12.3");
    EXPECT_EQ(Format::fixed(0.05, 0), "0");
    EXPECT_EQ(Format::fixed(1234.5, 2), "1234.50");
    // -0.25 is an exact tie and goes to the even digit.
    EXPECT_EQ(Format::fixed(-0.25, 1), "-0.2");
    // The locale belongs to the whole process, so it is put back for later tests.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace
} // namespace kestrova

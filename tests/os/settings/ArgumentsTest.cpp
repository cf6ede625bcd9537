/*
 * Runs argument lists through Arguments and checks what each key then reads as. The first test is
 * a table: each Case is parsed once and its Expect rows are compared with contains, text, boolean,
 * integer and number. The other two cover the argc/argv constructor and number parsing under a
 * locale with a decimal comma.
 */
#include "os/settings/Arguments.h"

#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// One key's expected answers. A field left out of a row stays nullopt, which for a present key
// means that the typed read must fail, not that it goes unchecked.
struct Expect {
    std::string key;
    bool present;
    std::optional<std::string> text = std::nullopt;
    std::optional<bool> boolean = std::nullopt;
    // Expected apart from number because the two can differ: "2.5" and "1e3" are numbers but not
    // integers, and 99999999999999999999 is past the 64-bit range, so it reads only as 1e20.
    std::optional<std::int64_t> integer = std::nullopt;
    std::optional<double> number = std::nullopt;
};

struct Case {
    std::vector<std::string> entries;
    std::vector<Expect> expectations;
};

TEST(Arguments, PairsSwitchesAndTypedReads) {
    const Case cases[] = {
        {{"-port", "5000"}, {{"port", true, "5000", std::nullopt, 5000, 5000.0}}},
        // The next entry is the value even when it begins with "-".
        {{"-port", "-1"}, {{"port", true, "-1", std::nullopt, -1, -1.0}}},
        {{"-a", "-b"}, {{"a", true, "-b", std::nullopt, std::nullopt, std::nullopt}, {"b", false}}},
        {{"-port", "+80"}, {{"port", true, "+80", std::nullopt, 80, 80.0}}},
        {{"-port", "+-80"}, {{"port", true, "+-80", std::nullopt, std::nullopt, std::nullopt}}},
        // A bare switch at the end is present, has no text and reads as true.
        {{"-windowed"}, {{"windowed", true, std::nullopt, true, std::nullopt, std::nullopt}}},
        {{"-removeLoginItem", "-x"}, {{"removeLoginItem", true, "-x"}, {"x", false}}},
        {{"stray", "-x", "1", "also stray"}, {{"x", true, "1", true, 1, 1.0}, {"stray", false}}},
        {{"-", "value"}, {{"", false}}},
        {{"-scale", "2.5"}, {{"scale", true, "2.5", std::nullopt, std::nullopt, 2.5}}},
        {{"-audio", "YES"}, {{"audio", true, "YES", true}}},
        {{"-audio", "false"}, {{"audio", true, "false", false}}},
        {{"-audio", "No"}, {{"audio", true, "No", false}}},
        {{"-audio", "maybe"}, {{"audio", true, "maybe", std::nullopt}}},
        {{"-n", "1e3"}, {{"n", true, "1e3", std::nullopt, std::nullopt, 1000.0}}},
        {{"-n", "inf"}, {{"n", true, "inf", std::nullopt, std::nullopt, std::nullopt}}},
        {{"-n", "0x10"}, {{"n", true, "0x10", std::nullopt, std::nullopt, std::nullopt}}},
        {{"-n", "12 "}, {{"n", true, "12 ", std::nullopt, std::nullopt, std::nullopt}}},
        {{"-n", ""}, {{"n", true, "", std::nullopt, std::nullopt, std::nullopt}}},
        {{"-n", "99999999999999999999"},
         {{"n", true, "99999999999999999999", std::nullopt, std::nullopt, 1e20}}},
        {{"-k", "1", "-k", "2"}, {{"k", true, "2", std::nullopt, 2, 2.0}}},
    };
    for (const Case& c : cases) {
        const Arguments arguments(c.entries);
        for (const Expect& e : c.expectations) {
            // front() needs at least one entry, so a case with an empty entries list must not be
            // added to the table.
            SCOPED_TRACE(c.entries.front() + " / " + e.key);
            EXPECT_EQ(arguments.contains(e.key), e.present);
            // For a key expected to be absent, contains is the one read that is checked.
            if (!e.present) {
                continue;
            }
            EXPECT_EQ(arguments.text(e.key), e.text);
            // The boolean read is compared unless the row expects neither a text nor a boolean.
            // The bare switch has no text but expects true, so it is compared too.
            if (e.boolean || e.text) {
                EXPECT_EQ(arguments.boolean(e.key), e.boolean);
            }
            EXPECT_EQ(arguments.integer(e.key), e.integer);
            EXPECT_EQ(arguments.number(e.key), e.number);
        }
    }
}

TEST(Arguments, SkipsTheProgramName) {
    const char* argv[] = {"kestrova", "-port", "47811"};
    const Arguments arguments(3, argv);
    // "estrova" is what the program name would become if it were taken for a switch and lost its
    // first character.
    EXPECT_FALSE(arguments.contains("estrova"));
    EXPECT_EQ(arguments.integer("port"), 47811);
}

TEST(Arguments, NumbersIgnoreTheLocale) {
    // German number format uses a decimal comma, so a parser that followed the locale would stop
    // at the point in "0.5" and accept "0,5".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const Arguments arguments(std::vector<std::string>{"-every", "0.5", "-comma", "0,5"});
    EXPECT_EQ(arguments.number("every"), 0.5);
    EXPECT_EQ(arguments.number("comma"), std::nullopt);
    // The locale belongs to the whole process, so it goes back to "C" before other tests run.
    std::setlocale(LC_NUMERIC, "C");
}

} // namespace
} // namespace kestrova

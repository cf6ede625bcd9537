/*
 * Runs Utf8::repair over a table of byte strings: well-formed text must come back unchanged, and
 * each ill-formed piece must become one U+FFFD.
 */
#include "core/messages/Utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

const std::string R = "\xEF\xBF\xBD"; // U+FFFD

TEST(Utf8Repair, OneReplacementPerMaximalIllFormedSubpart) {
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The number of replacements depends on how far a sequence stays valid. E2 82 is a good start
    // cut short, so it gives one; in E0 80 80 the second byte is already impossible after E0, so
    // each byte gives its own. Literals are split before "b" because a hex escape would take that
    // letter as another digit.
    const Case cases[] = {
        {"ascii", "iMac Pro", "iMac Pro"},
        {"two three four byte characters", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + R + "b"},
        {"two lone continuations", "\x80\xBF", R + R},
        {"overlong lead C0", "\xC0\xAF", R + R},
        {"overlong three-byte", "\xE0\x80\x80", R + R + R},
        {"surrogate", "\xED\xA0\x80", R + R + R},
        {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
        {"F5 lead", "\xF5\x80", R + R},
        {"truncated three-byte at end", "ab\xE2\x82", "ab" + R},
        {"truncated four-byte then ascii",
         "\xF0\x9F\x98"
         "x",
         R + "x"},
        {"lead then another lead", "\xE2\xC3\xA9", R + "\xC3\xA9"},
        {"lead alone at end", "z\xC3", "z" + R},
        {"FF byte", "\xFF", R},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8::repair(std::string_view(c.input)), c.expected) << c.name;
    }
}

} // namespace
} // namespace kestrova

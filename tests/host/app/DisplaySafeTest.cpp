/*
 * Checks two ways to clean text received from a peer, displaySafe and lineSafe. Both turn control
 * characters and line breaks into spaces, drop direction overrides and shorten to a number of
 * characters; displaySafe also wraps right-to-left text in isolate marks.
 */
#include "host/app/DisplaySafe.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct SafeCase {
    const char* name;
    std::string input;
    // Includes the ellipsis: at 6, "abcdefg" becomes five letters and the ellipsis. It counts code
    // points, so a character that takes two units in a QString counts once.
    int maxChars;
    QString display;
    QString line;
};

TEST(DisplaySafe, MakesPeerTextHarmless) {
    // First strong isolate and pop directional isolate keep right-to-left text from reordering
    // what stands around it.
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    const QString hebrew =
        QString::fromUtf8("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"); // U+05E9 U+05DC U+05D5 U+05DD
    // Some literals are split after a hex escape, because the escape would otherwise swallow a
    // following b, d or f as another digit.
    const SafeCase cases[] = {
        {"a plain name stays as it is", "Studio iMac", 64, "Studio iMac", "Studio iMac"},
        {"a line feed becomes a space", "Studio\niMac", 64, "Studio iMac", "Studio iMac"},
        {"a tab, a carriage return and DEL become spaces",
         "a\tb\rc\x7F"
         "d",
         64, "a b c d", "a b c d"},
        {"a C1 control becomes a space",
         "a\xC2\x85"
         "b",
         64, "a b", "a b"},
        {"a line separator becomes a space",
         "a\xE2\x80\xA8"
         "b",
         64, "a b", "a b"},
        {"a right-to-left override is dropped",
         "abc\xE2\x80\xAE"
         "fdp.exe",
         64, "abcfdp.exe", "abcfdp.exe"},
        {"isolates and embeddings are dropped", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\xAAy\xE2\x80\xAC", 64,
         "xy", "xy"},
        {"right-to-left text is isolated for display only", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 64,
         fsi + hebrew + pdi, hebrew},
        {"text at the limit is whole", "abcdef", 6, "abcdef", "abcdef"},
        {"longer text ends in an ellipsis within the limit", "abcdefg", 6,
         QString::fromUtf8("abcde\xE2\x80\xA6"), QString::fromUtf8("abcde\xE2\x80\xA6")},
        {"the limit counts code points, not UTF-16 units", "\xF0\x9F\x96\xA5\xF0\x9F\x96\xA5x", 2,
         QString::fromUtf8("\xF0\x9F\x96\xA5\xE2\x80\xA6"),
         QString::fromUtf8("\xF0\x9F\x96\xA5\xE2\x80\xA6")},
        {"broken UTF-8 shows as replacement characters",
         "a\xFF"
         "b",
         64,
         QString::fromUtf8("a\xEF\xBF\xBD"
                           "b"),
         QString::fromUtf8("a\xEF\xBF\xBD"
                           "b")},
        {"markup stays literal text", "<b>x</b>", 64, "<b>x</b>", "<b>x</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displaySafe(c.input, c.maxChars), c.display);
        EXPECT_EQ(lineSafe(c.input, c.maxChars), c.line);
    }
}

TEST(DisplaySafe, AcceptsQtStringsAlike) {
    EXPECT_EQ(displaySafe(QStringLiteral("a\nb"), 64), QStringLiteral("a b"));
    // Even a limit of 0 leaves the ellipsis, so text that was cut away is still marked.
    EXPECT_EQ(displaySafe(QStringLiteral("abc"), 0), QString(QChar(0x2026)));
}

} // namespace
} // namespace kestrova

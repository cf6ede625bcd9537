/*
 * Checks how text is made ready for display: controls are dropped, long text is cut with an
 * ellipsis, and text holding right-to-left characters is wrapped in direction isolates.
 */
#include "core/platform/DisplayText.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The Qt-facing table lives with the host's interface; these are the script decisions made here.
TEST(DisplayText, IsolatesTextOfRightToLeftScriptsOnly) {
    // U+2068 opens an isolate that takes its direction from the first strong character, and U+2069
    // closes it.
    const std::string fsi = "\xE2\x81\xA8";
    const std::string pdi = "\xE2\x81\xA9";
    struct Case {
        const char* name;
        std::string input;
        bool isolated;
    };
    const Case cases[] = {
        {"Latin with an accent", "Caf\xC3\xA9 iMac", false},
        {"Greek and Cyrillic", "\xCE\xB1\xD0\xB1", false},
        {"CJK", "\xE6\x98\xA0\xE5\x83\x8F", false},
        {"an emoji beyond the first plane", "\xF0\x9F\x96\xA5", false},
        {"Hebrew", "\xD7\xA9\xD7\x9C", true},
        {"Arabic mixed with Latin", "iMac \xD8\xB3\xD9\x84", true},
        {"Arabic presentation forms", "\xEF\xBB\xBB", true},
        {"a right-to-left mark",
         "a\xE2\x80\x8F"
         "b",
         true},
        {"Adlam beyond the first plane", "\xF0\x9E\xA4\x80", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = DisplayText::safe(c.input, SafeLength::name);
        EXPECT_EQ(shown, c.isolated ? fsi + c.input + pdi : c.input);
        EXPECT_EQ(DisplayText::safeLine(c.input, SafeLength::name), c.input);
    }
}

TEST(DisplayText, CutsAfterDroppingControlsAndKeepsTheIsolateOutsideTheLimit) {
    // The override U+202E goes first; the six letters left exceed 4, so three stay and the
    // ellipsis is the fourth. The literal is split because \xAE would otherwise swallow the
    // letters after it.
    EXPECT_EQ(DisplayText::safe("\xE2\x80\xAE"
                                "abcdef",
                                4),
              "abc\xE2\x80\xA6");
    // Three Hebrew letters with a limit of 2 leave one letter and the ellipsis; the isolates are
    // not counted.
    EXPECT_EQ(DisplayText::safe("\xD7\xA9\xD7\x9C\xD7\x95", 2),
              "\xE2\x81\xA8\xD7\xA9\xE2\x80\xA6\xE2\x81\xA9");
    EXPECT_EQ(DisplayText::safe("", 10), "");
}

} // namespace
} // namespace kestrova

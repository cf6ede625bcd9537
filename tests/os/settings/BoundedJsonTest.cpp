/*
 * Checks which texts BoundedJson::parse accepts, at and just past its limits on nesting depth and
 * on size in bytes. The helpers nested and quoted build the large inputs, and one table pairs each
 * text with whether a value should come back.
 */
#include "os/settings/BoundedJson.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Alternates arrays and objects so that both kinds count towards the depth: nested(3) gives [{"k":
// [1]}].
std::string nested(std::size_t depth, const std::string& inner = "1") {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += level % 2 == 0 ? "[" : "{\"k\": ";
    }
    text += inner;
    // Closes in reverse order. The test comes before the decrement, so the unsigned level reaches
    // 0 inside the loop without wrapping.
    for (std::size_t level = depth; level-- > 0;) {
        text += level % 2 == 0 ? "]" : "}";
    }
    return text;
}

// A JSON string of the given characters, built by appending: GCC 12 at -O3 reports a false overlap
// (-Wrestrict) for "\"" + std::string(…).
std::string quoted(std::initializer_list<std::string> parts) {
    std::string text = "\"";
    for (const std::string& part : parts) {
        text += part;
    }
    text += '"';
    return text;
}

TEST(BoundedJson, RefusesDocumentsNestedTooDeeplyOrTooLong) {
    struct Case {
        std::string name;
        std::string text;
        bool parsed;
    };
    // The quotes count as bytes: maxBytes - 2 letters plus two quotes is exactly the limit. The
    // escaped quote between the two runs of brackets catches a depth count that takes it for the
    // end of the string.
    const std::vector<Case> cases = {
        {"64 levels", nested(64), true},
        {"65 levels", nested(65), false},
        {"300000 levels", std::string(300000, '[') + std::string(300000, ']'), false},
        {"300000 unclosed", std::string(300000, '{'), false},
        {"brackets in strings do not count",
         nested(60, quoted({std::string(100, '['), "\\\"", std::string(100, '{')})), true},
        {"exactly the limit in bytes", quoted({std::string(BoundedJson::maxBytes - 2, 'x')}), true},
        {"one byte more", quoted({std::string(BoundedJson::maxBytes - 1, 'x')}), false},
        {"malformed", "{\"a\": ", false},
        {"closers first do not go below zero", "]]]]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BoundedJson::parse(c.text).has_value(), c.parsed);
    }
}

} // namespace
} // namespace kestrova

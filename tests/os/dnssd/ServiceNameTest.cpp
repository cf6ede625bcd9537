#include "os/dnssd/ServiceName.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ServiceName, KeepsShortNamesAndCutsLongOnesOnACharacterBoundary) {
    const std::string e = "\xC3\xA9"; // é, two bytes
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"Studio Mac", "Studio Mac"},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(64, 'a'), std::string(63, 'a')},
        // The 63rd byte would be the first half of é: the whole character goes.
        {std::string(62, 'a') + e + "b", std::string(62, 'a')},
        {std::string(61, 'a') + e + "b", std::string(61, 'a') + e},
        // A four-byte character straddling the limit.
        {std::string(61, 'a') + "\xF0\x9F\x96\xA5", std::string(61, 'a')},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string fitted = ServiceName::fitting(c.input);
        EXPECT_EQ(fitted, c.expected) << c.input;
        EXPECT_LE(fitted.size(), ServiceName::maxBytes);
    }
}

TEST(ServiceName, RepairsIllFormedBytesBeforeCutting) {
    EXPECT_EQ(ServiceName::fitting("Mac\xFF"), "Mac\xEF\xBF\xBD");
    // Sixty-three broken bytes become sixty-three three-byte replacements: 21 fit.
    std::string expected;
    for (int i = 0; i < 21; ++i) {
        expected += "\xEF\xBF\xBD";
    }
    EXPECT_EQ(ServiceName::fitting(std::string(63, '\xFF')), expected);
}

} // namespace
} // namespace kestrova

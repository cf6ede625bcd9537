/*
 * Checks which OpenGL versions are enough: shortfall returns nothing when the version will do, and
 * a message for the user when it will not.
 */
#include "viewer/renderer/OpenGlRequirement.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(OpenGlRequirement, NeedsVersionThreeThreeAndBc7Textures) {
    struct Case {
        int major;
        int minor;
        bool bptc;
        bool enough;
    };
    // Version 3.3 needs the bptc flag as well; from 4.2 on BC7 is part of OpenGL itself, so {4, 2,
    // false} is enough while {4, 1, false} is not.
    const Case cases[] = {
        {3, 3, true, true},   {3, 3, false, false}, {3, 2, true, false}, {2, 1, true, false},
        {4, 1, false, false}, {4, 2, false, true},  {4, 5, false, true}, {4, 6, true, true},
    };
    for (const Case& c : cases) {
        const auto shortfall = OpenGlRequirement::shortfall(c.major, c.minor, c.bptc);
        EXPECT_EQ(!shortfall.has_value(), c.enough) << c.major << "." << c.minor << " bptc " << c.bptc;
        if (shortfall) {
            // The user is told about the graphics library this build uses.
            EXPECT_NE(shortfall->find("OpenGL"), std::string::npos);
            EXPECT_EQ(shortfall->find("Metal"), std::string::npos);
        }
    }
}

} // namespace
} // namespace kestrova

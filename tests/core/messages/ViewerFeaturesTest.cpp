/*
 * Fixes the bit of each viewer feature and checks that the set operations work on those bits. Sets
 * are built from named members or from a received byte, and the results are compared through
 * rawValue or the set predicates.
 */
#include "core/messages/ViewerFeatures.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ViewerFeatures, MemberBits) {
    EXPECT_EQ(ViewerFeatures::audio.rawValue, 1);
    EXPECT_EQ(ViewerFeatures::heartbeat.rawValue, 2);
    EXPECT_EQ(ViewerFeatures::selfUpdate.rawValue, 4);
    EXPECT_EQ(ViewerFeatures::secure.rawValue, 8);
    EXPECT_EQ(ViewerFeatures::goodbye.rawValue, 16);
    EXPECT_EQ(ViewerFeatures::studio.rawValue, 32);
    EXPECT_EQ(ViewerFeatures::colourProfile.rawValue, 64);
    // A list of members is combined by OR: 1 | 8 = 9.
    EXPECT_EQ((ViewerFeatures{ViewerFeatures::audio, ViewerFeatures::secure}).rawValue, 9);
    EXPECT_TRUE(ViewerFeatures{}.isEmpty());
}

TEST(ViewerFeatures, SetOperationsAreBitOperations) {
    const ViewerFeatures a{ViewerFeatures::audio, ViewerFeatures::studio};
    const ViewerFeatures b{ViewerFeatures::studio, ViewerFeatures::goodbye};
    // Here a is 1 | 32 and b is 32 | 16, so studio (32) is the one shared bit; it appears once in
    // the union and drops out of the symmetric difference.
    EXPECT_EQ(a.unionWith(b).rawValue, 1 | 32 | 16);
    EXPECT_EQ(a.intersection(b).rawValue, 32);
    EXPECT_EQ(a.symmetricDifference(b).rawValue, 1 | 16);
    EXPECT_EQ(a.subtracting(b).rawValue, 1);
    EXPECT_TRUE(a.contains(ViewerFeatures::audio));
    EXPECT_FALSE(a.contains(ViewerFeatures::goodbye));
    EXPECT_TRUE(ViewerFeatures{ViewerFeatures::audio}.isSubset(a));
    EXPECT_FALSE(b.isSubset(a));
    EXPECT_TRUE(ViewerFeatures{ViewerFeatures::secure}.isDisjoint(a));
    EXPECT_FALSE(b.isDisjoint(a));

    ViewerFeatures c;
    c.insert(ViewerFeatures::heartbeat);
    c.insert(ViewerFeatures::selfUpdate);
    c.remove(ViewerFeatures::heartbeat);
    EXPECT_EQ(c, ViewerFeatures::selfUpdate);
}

TEST(ViewerFeatures, ReceivedByteKeepsUnnamedBit7) {
    const ViewerFeatures received(std::uint8_t{0xFF});
    EXPECT_EQ(received.rawValue, 0xFF);
    // Clearing audio takes away bit 0 alone, so 0xFF becomes 0xFE and bit 7, which has no name
    // here, survives.
    EXPECT_EQ(received.subtracting(ViewerFeatures::audio).rawValue, 0xFE);
}

} // namespace
} // namespace kestrova

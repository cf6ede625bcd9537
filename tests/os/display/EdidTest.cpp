#include "os/display/Edid.h"

#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A base block with a timing in the first descriptor, the given text in a descriptor of the given tag at
// the second, and a correct checksum.
std::vector<std::uint8_t> edidWith(std::uint8_t tag, const char* text) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::array<std::uint8_t, 8> header{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header.begin(), header.end(), edid.begin());
    edid[54] = 0x3A; // pixel clock: a timing descriptor, which must be skipped
    edid[55] = 0x02;
    edid[72 + 3] = tag;
    std::memset(&edid[72 + 5], ' ', 13);
    std::memcpy(&edid[72 + 5], text, std::min<std::size_t>(std::strlen(text), 13));
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) {
        sum = static_cast<std::uint8_t>(sum + edid[i]);
    }
    edid[127] = static_cast<std::uint8_t>(256 - sum);
    return edid;
}

TEST(Edid, ProductNameEndsAtLineFeedAndLosesPadding) {
    EXPECT_EQ(Edid::productName(edidWith(0xFC, "Studio 27\n")), "Studio 27");
    EXPECT_EQ(Edid::productName(edidWith(0xFC, "  Wide One   ")), "Wide One");
    EXPECT_EQ(Edid::productName(edidWith(0xFC, "ABCDEFGHIJKLMNOP")), "ABCDEFGHIJKLM"); // 13 bytes at most
}

TEST(Edid, DamagedOrNamelessBlocksGiveNothing) {
    auto badChecksum = edidWith(0xFC, "Studio 27\n");
    badChecksum[127] ^= 1;
    auto badHeader = edidWith(0xFC, "Studio 27\n");
    badHeader[1] = 0;
    auto shortBlock = edidWith(0xFC, "Studio 27\n");
    shortBlock.resize(127);

    EXPECT_EQ(Edid::productName(badChecksum), std::nullopt);
    EXPECT_EQ(Edid::productName(badHeader), std::nullopt);
    EXPECT_EQ(Edid::productName(shortBlock), std::nullopt);
    EXPECT_EQ(Edid::productName(edidWith(0xFE, "Some text\n")), std::nullopt); // not a product name
    EXPECT_EQ(Edid::productName(edidWith(0xFC, "   \n")), std::nullopt);
}

TEST(Edid, ControlBytesAreNotPassedOn) {
    EXPECT_EQ(Edid::productName(edidWith(0xFC, "A\x1b[2JB\n")), "A?[2JB");
}

} // namespace
} // namespace kestrova

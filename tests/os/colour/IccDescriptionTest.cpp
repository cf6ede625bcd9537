/*
 * Takes one good display profile, overwrites chosen 32-bit fields and then random bytes, and
 * checks that IccDescription::read no longer gives the original text and copes with short or
 * damaged input. The helpers find the description tag through the tag table, so that the damage
 * lands on known fields of the table entry and of the tag itself.
 */
#include "os/colour/IccDescription.h"

#include "tests/support/TestProfiles.h"

#include <random>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ICC numbers are big-endian whatever the machine. Indexing is unchecked, so at + 3 must lie
// inside the bytes.
std::uint32_t get32(const Bytes& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

void put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    }
}

// Where the description tag's entry is in the tag table.
std::size_t descriptionEntry(const Bytes& bytes) {
    const std::uint32_t count = get32(bytes, 128);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The count takes bytes 128 to 131 and the entries follow, 12 bytes apiece: entry 2 starts
        // at 132 + 24 = 156, with its offset at +4 and its size at +8.
        const std::size_t entry = 132 + std::size_t{i} * 12;
        if (get32(bytes, entry) == 0x64657363) {
            return entry;
        }
    }
    throw std::runtime_error("no description tag");
}

TEST(IccDescription, ABrokenTagGivesNoTextAndReadsNothingOutside) {
    const Bytes good = test::displayProfileBytesDescribed(L"Studio Display");
    ASSERT_EQ(IccDescription::read(good), "Studio Display");
    const std::size_t entry = descriptionEntry(good);
    const std::uint32_t offset = get32(good, entry + 4);
    const std::uint32_t size = get32(good, entry + 8);

    struct Case {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"tag count past the end", 128, 0xFFFFFFFF},
        {"tag offset past the end", entry + 4, 0xFFFFFFF0},
        {"tag size past the end", entry + 8, 0xFFFFFFF0},
        {"tag smaller than its header", entry + 8, 8},
        {"unknown type", offset, 0x74657874},
        {"no records", offset + 8, 0},
        {"record size too small", offset + 12, 4},
        {"record count past the tag", offset + 8, 0x10000000},
        {"text length past the tag", offset + 16 + 4, size},
        {"text offset past the tag", offset + 16 + 8, 0xFFFFFFF0},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        put32(bytes, c.at, c.value);
        EXPECT_NE(IccDescription::read(bytes), "Studio Display") << c.what;
    }
    // 131 bytes end one byte short of the full tag count.
    EXPECT_EQ(IccDescription::read(Bytes(good.begin(), good.begin() + 131)), "");
    EXPECT_EQ(IccDescription::read({}), "");

    // Random damage to the tag and its table entry: never a read outside the bytes (the sanitiser watches).
    std::mt19937 random(15);
    for (int round = 0; round < 3000; ++round) {
        // The copy stops right where the tag ends, so a read past the tag is also a read past the
        // vector.
        Bytes bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(offset + size));
        for (int flips = 0; flips < 4; ++flips) {
            const std::size_t at = round % 2 == 0 ? entry + random() % 12 : offset + random() % size;
            bytes[at] = static_cast<std::uint8_t>(random());
        }
        // Up to 7 bytes go from the end, so the tag may be cut short even where its size field is
        // unharmed.
        bytes.resize(bytes.size() - random() % 8);
        IccDescription::read(bytes);
    }
}

} // namespace
} // namespace kestrova

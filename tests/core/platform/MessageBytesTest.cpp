/*
 * Checks that a byte message changes owner without its storage being copied, whether it came from
 * a vector or was made to be overwritten. The tests note the address of the bytes, move the object
 * along and compare addresses, since equal contents alone would also pass after a copy. Comparison
 * is then checked across both origins, for length as well as content.
 */
#include "core/platform/MessageBytes.h"

#include "tests/support/Bytes.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::Bytes;

// A buffer handed from owner to owner must keep its storage: a copy of a frame is what the type is for
// avoiding.
TEST(MessageBytes, AVectorIsTakenOverAndGivenBackWithoutACopy) {
    Bytes message(100000, 7);
    const std::uint8_t* storage = message.data();

    MessageBytes taken(std::move(message));
    MessageBytes moved = std::move(taken);
    EXPECT_EQ(moved.data(), storage);
    EXPECT_EQ(moved.size(), 100000U);
    // The source must read as empty after the move, or two objects would claim one buffer.
    EXPECT_TRUE(taken.empty());

    const Bytes back = std::move(moved);
    EXPECT_EQ(back.data(), storage);
    EXPECT_EQ(back, Bytes(100000, 7));
}

TEST(MessageBytes, ABufferMadeForOverwritingHoldsWhatIsWrittenAndMovesWhole) {
    // Size 0 covers the buffer with no bytes, where nothing is written.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        MessageBytes written = MessageBytes::forOverwrite(size);
        ASSERT_EQ(written.size(), size);
        Bytes expected(size);
        for (std::size_t i = 0; i < size; ++i) {
            // The cast wraps modulo 256: i = 9 gives 284, stored as 28.
            expected[i] = static_cast<std::uint8_t>(i * 31 + 5);
        }
        std::copy(expected.begin(), expected.end(), written.begin());
        const std::uint8_t* storage = written.data();

        MessageBytes moved = std::move(written);
        EXPECT_EQ(moved.data(), storage);
        EXPECT_EQ(moved, expected);
        EXPECT_EQ(written.size(), 0U);
        EXPECT_EQ(Bytes(std::move(moved)), expected);
    }
}

TEST(MessageBytes, ComparesByContentWhateverHoldsIt) {
    MessageBytes block = MessageBytes::forOverwrite(3);
    std::copy_n(Bytes{1, 2, 3}.begin(), 3, block.begin());
    EXPECT_EQ(block, MessageBytes({1, 2, 3}));
    EXPECT_EQ(MessageBytes(Bytes{1, 2, 3}), block);
    EXPECT_NE(block, Bytes({1, 2}));
    EXPECT_NE(block, Bytes({1, 2, 4}));
    EXPECT_EQ(MessageBytes(), MessageBytes::forOverwrite(0));
}

} // namespace
} // namespace kestrova

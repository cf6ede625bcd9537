#include "core/messages/AudioFormat.h"
#include "tests/support/Bytes.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::bytes;
using test::Bytes;

// A silent format may carry any rate; it must come back out as it went in, whatever its top bit.
TEST(AudioFormatFromAPeer, ASilentFormatKeepsAnyRateAndWritesItBackUnchanged) {
    struct Case {
        const char* what;
        Bytes payload;
        std::uint32_t rate;
    };
    const Case cases[] = {
        {"just above the signed range", bytes({0x00, 0x00, 0x00, 0x80, 0x00}), 0x80000000U},
        {"the largest rate", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00}), 0xFFFFFFFFU},
        {"found by fuzzing", bytes({0x00, 0x02, 0x00, 0xBB, 0x00}), 0xBB000200U},
    };
    for (const Case& c : cases) {
        const AudioFormat format = AudioFormat::decode(c.payload);
        EXPECT_EQ(format.sampleRate, c.rate) << c.what;
        EXPECT_EQ(format.channels, 0) << c.what;
        const Bytes message = format.message();
        ASSERT_EQ(message.size(), 13U) << c.what;
        EXPECT_EQ(Bytes(message.begin() + 8, message.end()), c.payload) << c.what;
    }
}

} // namespace
} // namespace kestrova

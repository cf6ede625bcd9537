/*
 * Fixes the number each message kind has on the wire and checks both directions of the mapping.
 * wireValue turns a kind into its byte and messageTypeFromByte turns a byte back, giving no value
 * for bytes outside 1 to 21.
 */
#include "core/messages/MessageType.h"

#include <unordered_set>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(MessageType, WireValuesFollowTheCatalogueOrder) {
    const MessageType order[] = {
        MessageType::hello,       MessageType::cursorHello,   MessageType::config,
        MessageType::frame,       MessageType::ack,           MessageType::cursor,
        MessageType::cursorImage, MessageType::audioFormat,   MessageType::audio,
        MessageType::audioVolume, MessageType::ping,          MessageType::update,
        MessageType::handshake,   MessageType::pairBegin,     MessageType::pairNonce,
        MessageType::pairReveal,  MessageType::pairResult,    MessageType::viewerStats,
        MessageType::goodbye,     MessageType::colourProfile, MessageType::refine,
    };
    // The position in the list decides the number: hello at index 0 must be 1 and refine at index
    // 20 must be 21, so reordering the list changes what is expected.
    for (int i = 0; i < 21; ++i) {
        EXPECT_EQ(wireValue(order[i]), i + 1);
        EXPECT_EQ(messageTypeFromByte(static_cast<std::uint8_t>(i + 1)), order[i]);
    }
}

TEST(MessageType, ZeroAndValuesAbove21AreNoKind) {
    EXPECT_FALSE(messageTypeFromByte(0).has_value());
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int byte = 22; byte <= 255; ++byte) {
        EXPECT_FALSE(messageTypeFromByte(static_cast<std::uint8_t>(byte)).has_value()) << byte;
    }
}

TEST(MessageType, IsHashable) {
    std::unordered_set<MessageType> kinds{MessageType::frame, MessageType::update, MessageType::frame};
    EXPECT_EQ(kinds.size(), 2U);
}

} // namespace
} // namespace kestrova

/*
 * Sends the viewer's performance figures as five four-byte fields and reads them back in the same
 * order.
 */
#include "core/messages/ViewerStats.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"

#include <algorithm>

namespace kestrova {

std::vector<std::uint8_t> ViewerStats::encoded() const {
    constexpr std::int64_t maxCount = 4294967295;
    ByteWriter writer(64);
    writer.f32(seconds);
    // A count of -1 goes out as 0 and 5000000000 as 4294967295, where plain narrowing to 32 bits
    // would wrap to an unrelated number.
    writer.u32(std::clamp<std::int64_t>(frames, 0, maxCount));
    writer.u32(std::clamp<std::int64_t>(bytes, 0, maxCount));
    writer.f32(decryptSeconds);
    writer.f32(decodeSeconds);
    return std::move(writer.data);
}

ViewerStats ViewerStats::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    ViewerStats stats;
    stats.seconds = reader.f32();
    stats.frames = reader.u32();
    stats.bytes = reader.u32();
    stats.decryptSeconds = reader.f32();
    stats.decodeSeconds = reader.f32();
    return stats;
}

} // namespace kestrova

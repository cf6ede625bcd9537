#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Bounds-checked little-endian payload reader over its own copy of the bytes. Every read past the
// end throws ProtocolError "truncated message"; a reader is not used again after a failure.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> payload) : bytes_(payload.begin(), payload.end()) {}

    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    float f32();
    std::vector<std::uint8_t> data(std::int64_t count);
    // Ill-formed UTF-8 is repaired, never refused.
    std::string string();

    bool isAtEnd() const { return offset_ >= bytes_.size(); }
    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    const std::uint8_t* take(std::size_t count);

    std::vector<std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

} // namespace kestrova

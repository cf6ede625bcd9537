// ByteReader: a script of reads over a payload. The first byte is the script's length, the script's
// bytes pick the reads (and for data() a count), the rest is the payload they read.
#include "core/messages/ByteReader.h"
#include "core/messages/Utf8.h"
#include "fuzz/FuzzCheck.h"

#include <cstring>

// Checks each read against the payload bytes it started from, and that the offset moves by exactly
// the bytes consumed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    if (size == 0) {
        return 0;
    }
    // The script length is cut to what follows it: with 10 input bytes and a first byte of 200,
    // the script gets 9 and the payload none.
    const std::size_t scriptSize = std::min<std::size_t>(data[0], size - 1);
    const std::span script(data + 1, scriptSize);
    const std::span payload(data + 1 + scriptSize, size - 1 - scriptSize);
    ByteReader reader(payload);
    try {
        for (const std::uint8_t step : script) {
            const std::size_t before = reader.offset();
            std::size_t expected = 0;
            switch (step % 6) {
            case 0:
                fuzz::require(reader.u8() == payload[before], "u8 misread");
                expected = 1;
                break;
            case 1:
                reader.u16();
                expected = 2;
                break;
            case 2: {
                const std::uint32_t value = reader.u32();
                std::uint32_t little = 0;
                // Goes from the last byte down to rebuild a little-endian value: bytes 1, 2, 0, 0
                // give 2 * 256 + 1 = 513.
                for (int i = 3; i >= 0; --i) {
                    little = (little << 8) | payload[before + static_cast<std::size_t>(i)];
                }
                fuzz::require(value == little, "u32 misread");
                expected = 4;
                break;
            }
            case 3:
                reader.f32();
                expected = 4;
                break;
            case 4: {
                // Counts from the script: negative, small, and past anything the payload holds.
                const std::int64_t count = static_cast<std::int64_t>(step / 6) - 8 +
                                           (step >= 240 ? std::int64_t{1} << 40 : std::int64_t{0});
                // Step 4 asks for -8 bytes, 52 for 0, 100 for 8. A negative count has to throw,
                // since the check below fails if the call returns.
                const std::vector<std::uint8_t> bytes = reader.data(count);
                fuzz::require(count >= 0 && bytes.size() == static_cast<std::size_t>(count),
                              "data size wrong");
                // An empty vector may have a null data pointer, which memcmp must not be given.
                fuzz::require(bytes.empty() ||
                                  std::memcmp(bytes.data(), payload.data() + before, bytes.size()) == 0,
                              "data misread");
                expected = bytes.size();
                break;
            }
            default: {
                const std::string text = reader.string();
                fuzz::require(Utf8::repair(text) == text, "a string read is not well-formed UTF-8");
                // Counts the length byte and the bytes it announces, rather than the size of the
                // returned text.
                expected = 1 + payload[before];
                break;
            }
            }
            fuzz::require(reader.offset() == before + expected, "a read moved the offset wrongly");
            fuzz::require(reader.offset() + reader.remaining() == payload.size(),
                          "offset and remaining disagree");
        }
    } catch (const ProtocolError&) {
        // A ProtocolError is an accepted outcome and ends the script; other exceptions leave the
        // function and count as a failure.
        fuzz::require(reader.offset() <= payload.size(), "a failed read left the offset past the end");
    }
    return 0;
}

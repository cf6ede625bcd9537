// Utf8::repair: what it makes is well-formed (repairing it again changes nothing), never longer than three
// bytes for each byte it was given, and both overloads agree.
#include "core/messages/Utf8.h"
#include "fuzz/FuzzCheck.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::string repaired = Utf8::repair(std::span(data, size));
    const std::string_view asText(reinterpret_cast<const char*>(data), size);
    fuzz::require(Utf8::repair(asText) == repaired, "the overloads disagree");
    fuzz::require(Utf8::repair(repaired) == repaired, "the repaired text is not well-formed");
    fuzz::require(repaired.size() <= 3 * size, "the repaired text grew more than U+FFFD for every byte");
    if (repaired.size() == size) {
        // Nothing replaced, or as many bytes replaced as were added: only the first keeps the bytes.
        fuzz::require(repaired == asText || repaired.find("\xEF\xBF\xBD") != std::string::npos,
                      "well-formed text was changed");
    }
    return 0;
}

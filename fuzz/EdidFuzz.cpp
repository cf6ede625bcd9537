// Edid::productName: a monitor's EDID block as the X server hands it over. Each input runs as it is and
// once more with the header and checksum made right, so that mutations reach the descriptors.
#include "fuzz/FuzzCheck.h"
#include "os/display/Edid.h"

#include <algorithm>

namespace {

void check(std::span<const std::uint8_t> edid) {
    const std::optional<std::string> name = kestrova::Edid::productName(edid);
    if (name) {
        kestrova::fuzz::require(name->size() <= 13, "a product name longer than its descriptor");
        kestrova::fuzz::require(
            std::all_of(name->begin(), name->end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
            "a product name that is not printable ASCII");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::span(data, size));
    if (size >= 128) {
        std::vector<std::uint8_t> fixed(data, data + size);
        const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
        std::copy(std::begin(header), std::end(header), fixed.begin());
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < 127; ++i) {
            sum = static_cast<std::uint8_t>(sum + fixed[i]);
        }
        fixed[127] = static_cast<std::uint8_t>(0x100 - sum);
        check(fixed);
    }
    return 0;
}

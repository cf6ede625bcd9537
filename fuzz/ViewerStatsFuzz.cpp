// ViewerStats::decode: the viewer's figures as the host reads them.
#include "core/messages/ViewerStats.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::checkRoundTrip(
        std::span(data, size), [](std::span<const std::uint8_t> bytes) { return ViewerStats::decode(bytes); },
        [](const ViewerStats& value) { return value.encoded(); });
    return 0;
}

// ICC profiles from a peer or the screen: IccProfileCheck::description (the checks and LittleCMS) and
// IccDescription::read (our own reader of the description tag).
#include "core/messages/Utf8.h"
#include "fuzz/FuzzCheck.h"
#include "os/colour/IccDescription.h"
#include "os/colour/IccProfileCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::span input(data, size);
    const std::string read = IccDescription::read(input);
    fuzz::require(Utf8::repair(read) == read, "a description that is not well-formed UTF-8");
    const std::optional<std::string> description = IccProfileCheck::description(input);
    if (description) {
        fuzz::require(Utf8::repair(*description) == *description,
                      "a description that is not well-formed UTF-8");
    }
    return 0;
}

// AppInfo: an app folder's Info.json (also one inside an update not yet trusted), and the build text.
#include "fuzz/FuzzCheck.h"
#include "viewer/update/AppInfo.h"

#include <charconv>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    AppInfo::parse(text);
    const std::optional<std::uint32_t> build = AppInfo::parseBuild(text);
    if (build) {
        // What reads as a build is written back as the same build.
        fuzz::require(AppInfo::parseBuild(std::to_string(*build)) == build, "a build reads back differently");
    }
    return 0;
}

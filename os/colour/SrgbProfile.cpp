/*
 * Serialises LittleCMS's built-in sRGB profile and hands out a view of the result. The first call
 * to bytes() runs make(), which works in a context of its own with a silent error handler, and a
 * function-local static then owns the vector behind the view.
 */
#include "os/colour/SrgbProfile.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <iterator>
#include <lcms2.h>
#include <vector>

namespace kestrova::SrgbProfile {

namespace {

std::vector<std::uint8_t> make() {
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    if (context == nullptr) {
        programmingError("no colour management context");
    }
    cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
    std::vector<std::uint8_t> bytes;
    if (cmsHPROFILE profile = cmsCreate_sRGBProfileTHR(context)) {
        cmsUInt32Number size = 0;
        // Asked without a buffer, the save only reports the size needed; the second save fills a
        // buffer of that size.
        if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
            bytes.resize(size);
            if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) {
                bytes.clear();
            }
        }
        cmsCloseProfile(profile);
    }
    cmsDeleteContext(context);
    // The header's date and time (bytes 24 to 35) would otherwise be the moment the profile was made.
    constexpr std::size_t dateAt = 24;
    // Bytes left empty by a failed step above end here, before the date is written.
    if (bytes.size() < dateAt + 12) {
        programmingError("no sRGB profile");
    }
    constexpr std::uint8_t fixedDate[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0}; // 2024-01-01 00:00:00
    std::copy(std::begin(fixedDate), std::end(fixedDate), bytes.begin() + dateAt);
    return bytes;
}

} // namespace

std::span<const std::uint8_t> bytes() {
    static const std::vector<std::uint8_t> profile = make();
    return profile;
}

} // namespace kestrova::SrgbProfile

#include "os/colour/IccProfileCheck.h"

#include "os/colour/IccDescription.h"

#include <lcms2.h>
#include <memory>
#include <type_traits>

namespace kestrova::IccProfileCheck {

namespace {

void silentErrors(cmsContext, cmsUInt32Number, const char*) {}

struct DeleteContext {
    void operator()(cmsContext context) const { cmsDeleteContext(context); }
};
struct CloseProfile {
    void operator()(void* profile) const { cmsCloseProfile(static_cast<cmsHPROFILE>(profile)); }
};
using Context = std::unique_ptr<std::remove_pointer_t<cmsContext>, DeleteContext>;
using Profile = std::unique_ptr<void, CloseProfile>;

std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// True when a transform between the two can be built: enough to know every tag it needs is readable.
bool links(cmsContext context, cmsHPROFILE from, cmsHPROFILE to) {
    // Unoptimised: only whether the link exists matters here, not how fast it would run.
    cmsHTRANSFORM transform =
        cmsCreateTransformTHR(context, from, TYPE_RGB_8, to, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                              cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (transform == nullptr) {
        return false;
    }
    cmsDeleteTransform(transform);
    return true;
}

} // namespace

std::optional<std::string> description(std::span<const std::uint8_t> bytes) {
    // The fixed header is 128 bytes; LittleCMS would read a shorter buffer as a broken profile anyway.
    if (bytes.size() < 128 || bytes.size() > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    if (bigEndian32(bytes, 0) != bytes.size() || bigEndian32(bytes, 36) != 0x61637370u /* "acsp" */) {
        return std::nullopt;
    }
    // A context of our own, so the silent handler changes nothing for the rest of the process and two
    // checks on different threads share no state.
    const Context context(cmsCreateContext(nullptr, nullptr));
    if (!context) {
        return std::nullopt;
    }
    cmsSetLogErrorHandlerTHR(context.get(), silentErrors);
    const Profile profile(
        cmsOpenProfileFromMemTHR(context.get(), bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
    if (!profile) {
        return std::nullopt;
    }
    if (cmsGetDeviceClass(profile.get()) != cmsSigDisplayClass ||
        cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        return std::nullopt;
    }
    const Profile srgb(cmsCreate_sRGBProfileTHR(context.get()));
    if (!srgb || !links(context.get(), srgb.get(), profile.get()) ||
        !links(context.get(), profile.get(), srgb.get())) {
        return std::nullopt;
    }
    return IccDescription::read(bytes);
}

} // namespace kestrova::IccProfileCheck

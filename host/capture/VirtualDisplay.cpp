/*
 * Creates a virtual display in two steps, first a plan from the viewer's values and then the
 * platform's attachment, and yields an object only when both succeed.
 */
#include "host/capture/VirtualDisplay.h"

#include "host/capture/VirtualDisplayPlanner.h"

namespace kestrova {

std::unique_ptr<VirtualDisplay> VirtualDisplay::create(VirtualDisplays& platform, const std::string& name,
                                                       int pixelWidth, int pixelHeight, bool hiDPI,
                                                       Size sizeMM, int variant) {
    const auto plan = VirtualDisplayPlanner::plan(name, pixelWidth, pixelHeight, hiDPI, sizeMM, variant);
    if (!plan) {
        return nullptr;
    }
    auto attachment = platform.create(*plan);
    if (!attachment) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique can't reach it.
    return std::unique_ptr<VirtualDisplay>(
        new VirtualDisplay(pixelWidth, pixelHeight, hiDPI, std::move(attachment)));
}

} // namespace kestrova

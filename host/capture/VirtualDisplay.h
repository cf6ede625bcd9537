#pragma once

#include "host/capture/ColourProfile.h"
#include "os/display/Geometry.h"
#include "os/display/VirtualDisplays.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

// The viewer's screen as a display of this desktop, from its creation until the object goes: destroying
// it removes the display. One owner.
class VirtualDisplay final {
public:
    // A display of the viewer's size (the owner passes the viewer's name, its pixel size, scale, panel
    // size in millimetres and the identity variant, see VirtualDisplayPlanner::plan); nothing when the
    // values cannot make a display or the platform refuses it, with nothing logged here and nothing left
    // behind. The platform outlives the display's creation; the display may outlive the platform.
    static std::unique_ptr<VirtualDisplay> create(VirtualDisplays& platform, const std::string& name,
                                                  int pixelWidth, int pixelHeight, bool hiDPI, Size sizeMM,
                                                  int variant);

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The stream's size.
    int pixelWidth() const { return pixelWidth_; }
    int pixelHeight() const { return pixelHeight_; }
    bool hiDPI() const { return hiDPI_; }
    // The id under which the desktop's display list and capture know it.
    std::uint32_t displayID() const { return display_->displayID(); }
    // False where the platform could only make an area for windows, which the pointer cannot reach.
    bool pointerCanReach() const { return display_->pointerCanReach(); }
    // The colour profile last given to the display; none at creation, set by the owner.
    const std::optional<ColourProfile>& profile() const { return profile_; }
    void setProfile(std::optional<ColourProfile> profile) { profile_ = std::move(profile); }

private:
    VirtualDisplay(int pixelWidth, int pixelHeight, bool hiDPI,
                   std::unique_ptr<VirtualDisplays::Attachment> display)
        : pixelWidth_(pixelWidth), pixelHeight_(pixelHeight), hiDPI_(hiDPI), display_(std::move(display)) {}

    const int pixelWidth_;
    const int pixelHeight_;
    const bool hiDPI_;
    std::optional<ColourProfile> profile_;
    // Holding it keeps the display attached.
    const std::unique_ptr<VirtualDisplays::Attachment> display_;
};

} // namespace kestrova

#pragma once

#include "os/display/VirtualDisplays.h"

#include <atomic>
#include <memory>
#include <string>

namespace kestrova {

class XcbRandrEditor;

// Virtual displays on the user's own X server, made so that windows and the pointer can reach them. A
// spare RandR output (disconnected, or one this program used before: some drivers keep reporting those
// connected) with a free CRTC gets a mode "Kestrova WxH" and is lit right of the existing monitors, the
// screen grown to hold it, and a monitor "Kestrova N" over that output carries the planned millimetres.
// X keeps the pointer inside the areas CRTCs show, so where no spare output exists (Xvfb) the display is
// only a monitor of that size, which windows can be put on but the pointer cannot reach.
//
// X has no scale between points and pixels, so the mode is the plan's full pixel size (a hiDPI display
// gets its density from the millimetres), and only the refresh rate is taken from the plan's mode. The
// plan's name, identity and chromaticities have no place on the server: names there are never freed and
// come from a peer.
//
// Each step is a checked request; a refused step undoes the ones before it. Safe to use from several
// threads.
class XcbVirtualDisplays final : public VirtualDisplays {
public:
    // Begins the names of our modes and monitors, which the server keeps after a crash.
    static constexpr const char* namePrefix = "Kestrova ";
    // The output property that marks an output as one of ours: 1 while we use it, 0 once given back.
    static constexpr const char* markProperty = "KESTROVA_VIRTUAL_DISPLAY";

    // An empty display name means $DISPLAY. The server is reached on first use.
    explicit XcbVirtualDisplays(std::string displayName);
    ~XcbVirtualDisplays() override;
    XcbVirtualDisplays(const XcbVirtualDisplays&) = delete;
    XcbVirtualDisplays& operator=(const XcbVirtualDisplays&) = delete;

    std::unique_ptr<Attachment> create(const VirtualDisplayPlan& plan) override;
    bool isOnline(std::uint32_t displayID) override;
    void removeLeftovers() override;
    // The monitor over a lit output keeps the rectangle it was given, so it is moved along with the
    // output's CRTC.
    void followArrangement() override;

private:
    const std::shared_ptr<XcbRandrEditor> editor_;
    std::atomic<bool> toldPointerCannotReach_ = false;
};

} // namespace kestrova

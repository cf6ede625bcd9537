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
// screen grown to hold it. Its monitor is the one the server makes for the CRTC, named after the output:
// the CRTC is chosen so that the server lists it after the user's monitors, which keep their numbers, and
// monitor 0 stays theirs. X keeps the pointer inside the areas CRTCs show, so where no spare output exists
// (Xvfb) the display is only a monitor "Kestrova N" of that size, which windows can be put on but the
// pointer cannot reach (a monitor set by a client, which the server lists before every CRTC's but the
// primary one's).
//
// X has no scale between points and pixels, so the mode is the plan's full pixel size, and only the
// refresh rate is taken from the plan's mode. A client cannot give an output millimetres, so a lit
// display has those its driver gives the output; only a bare monitor carries the plan's millimetres. The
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
    // Nothing to do: a lit display's monitor is its CRTC's and moves with it, and a bare monitor shows
    // nothing that could be moved.
    void followArrangement() override;

private:
    const std::shared_ptr<XcbRandrEditor> editor_;
    std::atomic<bool> toldPointerCannotReach_ = false;
};

} // namespace kestrova

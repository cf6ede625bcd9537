#pragma once

#include "os/display/VirtualDisplayPlan.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kestrova {

// The platform's virtual displays: made from a plan, listed among the desktop's displays while they
// are held, removed when let go.
class VirtualDisplays {
public:
    // One display made by this service. Holding it keeps the display attached; destroying it removes
    // the display again, and may happen on any thread, before or after the service itself goes.
    class Attachment {
    public:
        virtual ~Attachment() = default;
        // The id under which the desktop's display list and capture know the display.
        virtual std::uint32_t displayID() const = 0;
        // False where the display could only be made as an area windows can be put on, which the pointer
        // cannot reach.
        virtual bool pointerCanReach() const = 0;
    };

    virtual ~VirtualDisplays() = default;

    // A display as planned; nothing when the platform refuses it or any of its settings, in which case
    // nothing of it is left behind.
    virtual std::unique_ptr<Attachment> create(const VirtualDisplayPlan& plan) = 0;

    // The display is listed as lit now.
    virtual bool isOnline(std::uint32_t displayID) = 0;

    // Removes displays that an earlier run of this program made and never removed (it crashed). Called
    // once at start, before the first create.
    virtual void removeLeftovers() = 0;

    // Brings each display's description up to where the user has since moved it on the desktop; called
    // after every reconfiguration of the displays.
    virtual void followArrangement() = 0;

    // Plain lines worth logging (the first display the pointer cannot reach, leftovers removed); on the
    // caller's thread.
    std::function<void(const std::string& line)> onNotice;
};

} // namespace kestrova

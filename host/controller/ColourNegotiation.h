#pragma once

#include "host/capture/ColourProfile.h"
#include "host/capture/VirtualDisplay.h"
#include "host/session/LineThrottle.h"
#include "os/dispatch/Cancellable.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// Puts the iMac's own display profile on the virtual display and, once the desktop reports it in effect
// (or after two seconds of asking), has the display captured in its own colour, so the stream is in the
// iMac's native colour. Until then, while mirroring, or with a profile that cannot be used, capture and
// stream stay in Display P3. At most one profile change every ten seconds; the newest profile wins.
//
// Runs on the main queue. What it needs of the display side comes through the callbacks below, which the
// owner sets before the first profile arrives. Made with make(); delayed work holds it weakly.
class ColourNegotiation final : public std::enable_shared_from_this<ColourNegotiation> {
public:
    struct Parts {
        Queue* main = nullptr;
        const Clock* clock = nullptr;
        // Where profiles are saved and displays reached; outlives this object.
        ColourProfile::Environment environment;
    };

    // The virtual display now, nothing without one, and a number that changes whenever it is replaced.
    std::function<VirtualDisplay*()> display;
    std::function<std::uint64_t()> displaySerial;
    // A display is mirrored rather than the virtual one captured.
    std::function<bool()> isMirroring;
    // A viewer is streaming.
    std::function<bool()> hasViewer;
    // A capture restart is already pending, which will start capture in the right colour itself.
    std::function<bool()> captureRestartPending;
    std::function<void()> startCapture;
    // The profile known to be on the virtual display, for the frame pipeline (which hops to the core
    // queue).
    std::function<void(const std::string& name)> onNativeProfile;

    static constexpr int profileChecks = 20;
    static constexpr double checkInterval = 0.1;
    // Seconds between two lines about profiles of one viewer that cannot be used.
    static constexpr double badProfileLineSeconds = 10.0;

    static std::shared_ptr<ColourNegotiation> make(Parts parts);
    ColourNegotiation(const ColourNegotiation&) = delete;
    ColourNegotiation& operator=(const ColourNegotiation&) = delete;
    ~ColourNegotiation();

    // The viewer's ICC bytes.
    void receivedProfile(std::span<const std::uint8_t> bytes);
    // Gives the virtual display the viewer's profile when that is possible and not already done.
    void applyViewerProfile();
    // One check whether the desktop reports `profile` on `display` (the one numbered `serial`).
    void waitForProfile(const ColourProfile& profile, std::uint64_t serial, int attempts);
    // A new viewer: a different key than the profile's owner forgets the profile (absent keys are equal).
    void viewerChanged(const std::optional<std::vector<std::uint8_t>>& viewerKey);

    // A profile's size as the log gives it: whole kilobytes, rounded down, at least 1.
    static std::size_t kilobytes(std::size_t bytes) { return std::max<std::size_t>(bytes / 1024, 1); }

    const std::optional<ColourProfile>& viewerProfile() const { return viewerProfile_; }
    bool hasPendingProfile() const { return !pendingProfile_.isEmpty(); }
    DisplayProfiles* displayProfiles() const { return environment_.displays; }

private:
    struct Token {};

public:
    ColourNegotiation(Token, Parts parts);

private:
    VirtualDisplay* currentDisplay() const { return display ? display() : nullptr; }
    std::string ownerKey() const;

    Queue& main_;
    const Clock& clock_;
    const ColourProfile::Environment environment_;

    std::optional<ColourProfile> viewerProfile_;
    std::optional<std::vector<std::uint8_t>> profileOwner_;
    double profileChangeInterval_ = 10;
    double lastProfileChange_ = -std::numeric_limits<double>::infinity();
    Cancellable pendingProfile_;
    // The running chain of checks, so that a newer one replaces it.
    Cancellable profileCheck_;
    LineThrottle badProfileLines_{badProfileLineSeconds};
};

} // namespace kestrova

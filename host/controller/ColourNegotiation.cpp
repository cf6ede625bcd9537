/*
 * Takes a viewer's colour profile from its raw bytes to a capture restart in that colour. A
 * received profile is parsed, held back if the last change was too recent, assigned to the virtual
 * display, and then polled for until the desktop reports it. Each delayed step checks the present
 * state again, because the viewer, the display or the profile may have changed meanwhile. A
 * profile is recorded on the display only at the end of that chain.
 */
#include "host/controller/ColourNegotiation.h"

#include "core/platform/Log.h"

#include <utility>

namespace kestrova {

// std::make_shared needs a public constructor; the private Token type keeps outside code from
// calling it directly.
std::shared_ptr<ColourNegotiation> ColourNegotiation::make(Parts parts) {
    return std::make_shared<ColourNegotiation>(Token{}, std::move(parts));
}

ColourNegotiation::ColourNegotiation(Token, Parts parts)
    : main_(*parts.main), clock_(*parts.clock), environment_(std::move(parts.environment)) {}

ColourNegotiation::~ColourNegotiation() {
    pendingProfile_.cancel();
    profileCheck_.cancel();
}

void ColourNegotiation::viewerChanged(const std::optional<std::vector<std::uint8_t>>& viewerKey) {
    if (viewerKey == profileOwner_) {
        return;
    }
    profileOwner_ = viewerKey;
    viewerProfile_.reset();
    pendingProfile_.cancel();
    pendingProfile_ = {};
    // Minus infinity lets the new viewer's first profile through at once, whatever the previous
    // viewer changed just before.
    lastProfileChange_ = -std::numeric_limits<double>::infinity();
}

void ColourNegotiation::receivedProfile(std::span<const std::uint8_t> bytes) {
    if (!hasViewer || !hasViewer()) {
        return;
    }
    auto profile = ColourProfile::make(bytes);
    if (!profile) {
        // The viewer may send one with every message; its owner's lines are held back together.
        if (const auto leftOut = badProfileLines_.allow(ownerKey(), clock_.now())) {
            Log::line(
                LineThrottle::withLeftOut("Colour: the iMac's profile (" + std::to_string(bytes.size()) +
                                              " bytes) isn't an RGB display profile; staying in Display P3",
                                          *leftOut));
        }
        return;
    }
    // Done before the comparison: if A is in use and B is waiting, a fresh A must drop B as well.
    pendingProfile_.cancel();
    pendingProfile_ = {};
    if (viewerProfile_ == profile) {
        return;
    }
    // With the last change at 100 and a profile arriving at 104, the wait is 6 seconds.
    const double wait = lastProfileChange_ + profileChangeInterval_ - clock_.now();
    if (wait <= 0) {
        lastProfileChange_ = clock_.now();
        viewerProfile_ = std::move(profile);
        applyViewerProfile();
        return;
    }
    // The span's bytes belong to the caller, so the delayed call needs its own copy.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    pendingProfile_ = main_.asyncAfter(wait, [weak = weak_from_this(), copy = std::move(copy)] {
        if (const auto self = weak.lock()) {
            self->pendingProfile_ = {};
            // Goes through the whole check again, so nothing happens if the viewer has left in the
            // meantime.
            self->receivedProfile(copy);
        }
    });
}

// The owner's key bytes as they are: the key is only compared.
std::string ColourNegotiation::ownerKey() const {
    if (!profileOwner_) {
        return {};
    }
    return {profileOwner_->begin(), profileOwner_->end()};
}

void ColourNegotiation::applyViewerProfile() {
    VirtualDisplay* target = currentDisplay();
    if (!viewerProfile_ || target == nullptr || (isMirroring && isMirroring())) {
        return;
    }
    if (target->profile() == viewerProfile_) {
        return;
    }
    // Cleared until the new profile is confirmed, so a failed assignment leaves no profile on
    // record.
    target->setProfile(std::nullopt);
    if (viewerProfile_->assign(target->displayID(), environment_)) {
        waitForProfile(*viewerProfile_, displaySerial ? displaySerial() : 0, profileChecks);
    } else {
        Log::line("Colour: couldn't give the virtual display the profile \"" +
                  Log::peerText(viewerProfile_->name()) + "\"");
    }
}

void ColourNegotiation::waitForProfile(const ColourProfile& profile, std::uint64_t serial, int attempts) {
    profileCheck_.cancel();
    profileCheck_ = {};
    VirtualDisplay* target = currentDisplay();
    // Ends the chain when the display was replaced, mirroring began, or another profile took over
    // since it started.
    if (target == nullptr || !displaySerial || displaySerial() != serial || (isMirroring && isMirroring()) ||
        viewerProfile_ != profile) {
        return;
    }
    // Every retry uses up one attempt. At zero the profile is taken as being in effect without a
    // confirmation, so capture isn't held up for good.
    if (attempts > 0 && (environment_.displays == nullptr ||
                         !profile.isCurrent(target->displayID(), *environment_.displays))) {
        profileCheck_ = main_.asyncAfter(checkInterval, [weak = weak_from_this(), profile, serial, attempts] {
            if (const auto self = weak.lock()) {
                self->waitForProfile(profile, serial, attempts - 1);
            }
        });
        return;
    }
    target->setProfile(profile);
    Log::line("Colour: the \"" + Log::peerText(profile.name()) + "\" profile (" +
              std::to_string(kilobytes(profile.data().size())) +
              " KB) is on the virtual display; capturing it as it is");
    if (onNativeProfile) {
        onNativeProfile(profile.name());
    }
    if (!(captureRestartPending && captureRestartPending()) && startCapture) {
        startCapture();
    }
}

} // namespace kestrova

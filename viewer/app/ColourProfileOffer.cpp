/*
 * Passes a screen's colour profile on when its bytes differ from the last ones passed. ofScreen
 * builds the Reading that offer compares, logs and sends.
 */
#include "viewer/app/ColourProfileOffer.h"

#include "core/platform/Log.h"
#include "os/colour/IccDescription.h"
#include "os/colour/SrgbProfile.h"

namespace kestrova {

ColourProfileOffer::Reading ColourProfileOffer::ofScreen(std::optional<std::string> screenName,
                                                         std::vector<std::uint8_t> screenProfile) {
    Reading reading;
    if (!screenName) {
        return reading;
    }
    reading.screenName = std::move(screenName);
    if (screenProfile.empty()) {
        const auto srgb = SrgbProfile::bytes();
        screenProfile.assign(srgb.begin(), srgb.end());
    }
    // A profile whose description comes back empty leaves the name absent, so the log says "no
    // profile" although bytes are sent.
    if (std::string name = IccDescription::read(screenProfile); !name.empty()) {
        reading.profileName = std::move(name);
    }
    reading.profile = std::move(screenProfile);
    return reading;
}

std::string ColourProfileOffer::logLine(const Reading& reading) {
    // Whole kilobytes, rounded down: 3144 bytes are logged as 3 KB.
    const std::size_t kilobytes = reading.profile ? reading.profile->size() / 1024 : 0;
    return "Colour: " + (reading.screenName ? Log::peerText(*reading.screenName) : std::string("no screen")) +
           " uses " +
           (reading.profileName ? Log::peerText(*reading.profileName) : std::string("no profile")) + " (" +
           std::to_string(kilobytes) + " KB)";
}

// Compares the profile alone: moving to another screen with identical bytes sends and logs
// nothing, even though the name differs.
bool ColourProfileOffer::offer(const Reading& reading) {
    // Before the first offer the client holds no profile, which is the same as an absent one.
    if (reading.profile == last_) {
        return false;
    }
    last_ = reading.profile;
    log_(logLine(reading));
    send_(reading.profile);
    return true;
}

} // namespace kestrova

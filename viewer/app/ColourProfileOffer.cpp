#include "viewer/app/ColourProfileOffer.h"

#include "core/platform/Log.h"

namespace kestrova {

std::string ColourProfileOffer::logLine(const Reading& reading) {
    const std::size_t kilobytes = reading.profile ? reading.profile->size() / 1024 : 0;
    return "Colour: " + (reading.screenName ? Log::peerText(*reading.screenName) : std::string("no screen")) +
           " uses " +
           (reading.profileName ? Log::peerText(*reading.profileName) : std::string("no profile")) + " (" +
           std::to_string(kilobytes) + " KB)";
}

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

#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kestrova {

// The colour profiles that displays carry, as colour-managed programs read them. Displays are named by
// the ids that the display list gives them. One thread at a time.
class DisplayProfiles {
public:
    virtual ~DisplayProfiles() = default;

    // True when the display is lit, so a profile can be given to it.
    virtual bool has(std::uint32_t displayID) = 0;

    // Makes the ICC bytes the display's profile. Whatever profile the display had before is kept, to be
    // put back by restore() or restoreAll(). False when the display is not lit or the profile could not
    // be set.
    virtual bool assign(std::uint32_t displayID, std::span<const std::uint8_t> profile) = 0;

    // The display's profile as programs see it now; nothing when it has none or is not lit.
    virtual std::optional<std::vector<std::uint8_t>> current(std::uint32_t displayID) = 0;

    // Takes back what assign() set for the display (for when it goes away): each place that still holds
    // our profile gets its former value again, or none when it had none.
    virtual void restore(std::uint32_t displayID) = 0;

    // restore() for every display that was given a profile.
    virtual void restoreAll() = 0;

    // Puts back what an earlier run of this program replaced and never took back (it was killed or
    // crashed), where that run's profile is still in place. Once, before the first assign().
    virtual void restoreEarlierRun() = 0;

    // Plain lines worth logging (profiles put back, a record of replaced profiles that cannot be kept); on
    // the calling thread.
    std::function<void(const std::string& line)> onNotice;
};

} // namespace kestrova

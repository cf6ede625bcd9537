#pragma once

#include "os/crypto/Crypto.h"
#include "os/screenprofile/DisplayProfiles.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The iMac's own display profile, checked and named, as the viewer sent it. A value: copies are
// independent, and two profiles are equal when their bytes are, whatever their names.
class ColourProfile {
public:
    // The sizes the profile message can carry, both ends included.
    static constexpr std::size_t smallestSize = 128;
    static constexpr std::size_t largestSize = 4194304;
    // The name of a profile without a description, and the longest name kept, in characters.
    static constexpr std::string_view unnamed = "iMac";
    static constexpr std::size_t longestName = 128;
    // Saved profiles kept in the folder; older ones are removed as new ones arrive.
    static constexpr std::size_t keptFiles = 32;

    // What saving and assigning reach. The owner hands in the real ones (standardEnvironment), tests
    // stand-ins.
    struct Environment {
        // The user's data folder ($XDG_DATA_HOME); without one nothing can be saved.
        std::optional<std::filesystem::path> dataHome;
        Crypto* crypto = nullptr;
        DisplayProfiles* displays = nullptr;
    };

    // The user's data folder and the system's SHA-256, with the given displays.
    static Environment standardEnvironment(DisplayProfiles* displays);

    // A profile from the bytes, when they are an RGB display profile that can be drawn with; nothing
    // otherwise (the caller says so and stays in Display P3).
    static std::optional<ColourProfile> make(std::span<const std::uint8_t> bytes);

    // The checks that need no colour library: the size, the display class and the RGB colour space.
    static bool passesHeaderChecks(std::span<const std::uint8_t> bytes);

    // The saved file's name for these bytes: the first 8 bytes of their SHA-256 as 16 lowercase hex digits,
    // then ".icc".
    static std::string fileName(std::span<const std::uint8_t> bytes, Crypto& crypto);

    const std::vector<std::uint8_t>& data() const { return data_; }
    const std::string& name() const { return name_; }

    // Stores the bytes under <data folder>/Kestrova/ColourProfiles/ and gives the file's path; nothing
    // when there is no data folder or the file cannot be written (logged). A file that already holds
    // these bytes is left as it is.
    std::optional<std::filesystem::path> save(const Environment& environment) const;

    // Saves the profile and makes it the display's profile. False for a display that is not lit, a
    // profile that could not be saved, or a display that did not take it.
    bool assign(std::uint32_t displayID, const Environment& environment) const;

    // True when the display's profile now has exactly these bytes.
    bool isCurrent(std::uint32_t displayID, DisplayProfiles& displays) const;

    friend bool operator==(const ColourProfile& a, const ColourProfile& b) { return a.data_ == b.data_; }

private:
    ColourProfile(std::vector<std::uint8_t> data, std::string name)
        : data_(std::move(data)), name_(std::move(name)) {}

    std::vector<std::uint8_t> data_;
    std::string name_;
};

} // namespace kestrova

#include "host/capture/ColourProfile.h"

#include "core/platform/Brand.h"
#include "core/platform/Hex.h"
#include "core/platform/Log.h"
#include "os/colour/IccProfileCheck.h"
#include "os/files/AtomicFile.h"
#include "os/files/PrivateFiles.h"
#include "os/settings/XdgFolders.h"

#include <algorithm>
#include <string_view>

namespace kestrova {

namespace {

constexpr std::string_view profilesFolder = "ColourProfiles";
constexpr std::string_view extension = ".icc";

bool hasAt(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The description made safe to show and log (it came from the other computer), at most `longest`
// characters; text made safe is well-formed UTF-8, so characters are the bytes that start one.
std::string nameFrom(std::string_view description, std::size_t longest) {
    const std::string safe = Log::peerText(description);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(safe[i]) & 0xC0) != 0x80;
        if (starts && ++characters > longest) {
            return safe.substr(0, i);
        }
    }
    return safe;
}

} // namespace

ColourProfile::Environment ColourProfile::standardEnvironment(DisplayProfiles* displays) {
    return {XdgFolders::dataHome(), &systemCrypto(), displays};
}

bool ColourProfile::passesHeaderChecks(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= smallestSize && bytes.size() <= largestSize && hasAt(bytes, 12, "mntr") &&
           hasAt(bytes, 16, "RGB ");
}

std::optional<ColourProfile> ColourProfile::make(std::span<const std::uint8_t> bytes) {
    if (!passesHeaderChecks(bytes)) {
        return std::nullopt;
    }
    const auto description = IccProfileCheck::description(bytes);
    if (!description) {
        return std::nullopt;
    }
    std::string name = nameFrom(*description, longestName);
    if (name.empty()) {
        name = unnamed;
    }
    return ColourProfile(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::move(name));
}

std::string ColourProfile::fileName(std::span<const std::uint8_t> bytes, Crypto& crypto) {
    const Bytes32 digest = crypto.sha256({bytes});
    return Hex::lower(std::span<const std::uint8_t>(digest.data(), 8)) + std::string(extension);
}

std::optional<std::filesystem::path> ColourProfile::save(const Environment& environment) const {
    if (!environment.dataHome || environment.crypto == nullptr) {
        return std::nullopt;
    }
    const std::filesystem::path relative = std::filesystem::path(Brand::name) / profilesFolder;
    const std::filesystem::path folder = *environment.dataHome / relative;
    const std::filesystem::path file = folder / fileName(data_, *environment.crypto);
    const auto fail = [](const std::string& problem) {
        Log::line("Colour: couldn't save the profile: " + problem);
        return std::optional<std::filesystem::path>();
    };
    if (auto problem = PrivateFiles::makeFolders(*environment.dataHome, relative)) {
        return fail(*problem);
    }
    // A file already holding these bytes is kept as it is. One that differs (damaged, or replaced by
    // something else) is written again rather than trusted: the name alone proves nothing.
    if (!PrivateFiles::holds(file, data_)) {
        const std::string_view bytes(reinterpret_cast<const char*>(data_.data()), data_.size());
        if (auto problem = AtomicFile::write(file, bytes, 0600, 0700)) {
            return fail(*problem);
        }
    }
    // Nothing reads an old file again (the display gets the bytes themselves), so a viewer that sends a
    // new profile every few seconds must not fill the disk.
    PrivateFiles::keepNewest(folder, std::string(extension), keptFiles, file);
    return file;
}

bool ColourProfile::assign(std::uint32_t displayID, const Environment& environment) const {
    if (environment.displays == nullptr || !environment.displays->has(displayID)) {
        return false;
    }
    if (!save(environment)) {
        return false;
    }
    return environment.displays->assign(displayID, data_);
}

bool ColourProfile::isCurrent(std::uint32_t displayID, DisplayProfiles& displays) const {
    const auto current = displays.current(displayID);
    return current && *current == data_;
}

} // namespace kestrova

#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// What an app folder's Info.json says about the program in it.
struct AppInfo {
    static constexpr std::string_view fileName = "Info.json";

    std::optional<std::string> identifier;
    // "build": text that reads as an unsigned 32-bit decimal number (a leading "+" allowed), or such a
    // JSON number; nothing otherwise.
    std::optional<std::uint32_t> build;

    // Nothing known for text that is not a JSON object (or too big or too deeply nested to read).
    static AppInfo parse(std::string_view json);
    static AppInfo read(const std::filesystem::path& appFolder);

    static std::optional<std::uint32_t> parseBuild(std::string_view text);
};

} // namespace kestrova

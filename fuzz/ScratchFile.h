#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <unistd.h>

namespace kestrova::fuzz {

// A file of this process's own, rewritten with each input, for readers that take a path.
inline std::filesystem::path scratchFile(std::span<const std::uint8_t> bytes, const std::string& name) {
    static const std::filesystem::path folder = [] {
        auto made = std::filesystem::temp_directory_path() / ("kestrova-fuzz-" + std::to_string(getpid()));
        std::filesystem::create_directories(made);
        // Gone again when the run ends normally; a run stopped by a finding leaves it for a look.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("kestrova-fuzz-" + std::to_string(getpid())),
                                        ignored);
        });
        return made;
    }();
    const std::filesystem::path file = folder / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

} // namespace kestrova::fuzz

#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Pairs a host and a viewer the way a finished pairing leaves them: each program's identity key in its key
// folder (kept when there is one) and the other's public key in its paired list. Only for runs set up by a
// script or a test, on folders the caller owns.
namespace kestrova::PrePairing {

// Where one program keeps its files, and what it calls itself to the other.
struct Program {
    std::filesystem::path configHome; // the program's $XDG_CONFIG_HOME
    std::filesystem::path dataHome;   // the program's $XDG_DATA_HOME
    // The app folder it runs from: its signature picks the key; nothing for a program run from a build
    // folder (unsigned).
    std::optional<std::filesystem::path> appFolder;
    std::string name;
};

// Why it could not; nothing when both are paired.
std::optional<std::string> pair(const Program& host, const Program& viewer);

} // namespace kestrova::PrePairing

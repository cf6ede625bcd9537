#pragma once

#include "os/crypto/Crypto.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// What an app folder is signed as, from its signature.json. The running program's facts are
// Standard::codeSignature(), read once and kept for the run.
class CodeSignature {
public:
    struct Facts {
        std::optional<std::string> designatedRequirement;
        std::optional<std::string> teamIdentifier;
        std::optional<std::string> signerTag;

        // "team X", "ad hoc" or "unsigned".
        std::string summary() const;

        // The facts of an app folder (nothing: not in one, so unsigned).
        static Facts of(const std::optional<std::filesystem::path>& appFolder, Crypto& crypto);
    };

    // 16 lowercase hexadecimal digits: the first 8 bytes of the requirement's SHA-256.
    static std::string tagOf(std::string_view designatedRequirement, Crypto& crypto);
};

} // namespace kestrova

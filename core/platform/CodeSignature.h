#pragma once

#include "os/crypto/Crypto.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// What the running program is signed as, from its app folder's signature.json. The facts are read
// once, at first use, and kept for the run.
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

    // The running program's app folder, looked up afresh on every call.
    static std::optional<std::filesystem::path> selfStaticCode();

    static const Facts& running();
    static const std::optional<std::string>& designatedRequirement() {
        return running().designatedRequirement;
    }
    static const std::optional<std::string>& teamIdentifier() { return running().teamIdentifier; }
    static const std::optional<std::string>& signerTag() { return running().signerTag; }
    static std::string summary() { return running().summary(); }
};

} // namespace kestrova

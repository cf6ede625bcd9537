#pragma once

#include "os/crypto/Crypto.h"
#include "os/crypto/Ed25519.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::SignatureCheck {

// What a folder must be signed as to be trusted: the app's identifier and a key the caller already
// trusts (one compiled into the running build), never a key that came with the folder.
struct Requirement {
    std::string identifier;
    Ed25519::PublicKey key{};
};

// Why the folder does not satisfy the requirement, or nothing when it does: its signature.json names
// the identifier and the key, the signature over it is valid, and the folder holds exactly the files
// it lists with the same modes and contents (no file more, none less, no links).
std::optional<std::string> problem(const std::filesystem::path& folder, const Requirement& requirement,
                                   Crypto& crypto = systemCrypto());

} // namespace kestrova::SignatureCheck

#pragma once

#include "os/crypto/Crypto.h"
#include "os/crypto/Ed25519.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct MadeManifest;

// What an app folder's signature.json says: the app's identifier, the signing team, every file of the
// folder with its mode and SHA-256, and (unless the folder is signed ad hoc) the Ed25519 public key and
// its signature over all of that.
struct SignatureManifest {
    static constexpr std::string_view fileName = "signature.json";

    struct File {
        std::string path; // relative, "/" between folders
        std::uint32_t mode = 0;
        Bytes32 sha256{};
        bool operator==(const File&) const = default;
    };

    // The files of a folder as they are now (signature.json at the top left out), in path order.
    struct Listing {
        std::vector<File> files;
        std::optional<std::string> problem; // set when the folder cannot be listed or holds a link
    };

    std::string identifier;
    std::optional<std::string> team;
    std::vector<File> files;
    std::optional<Ed25519::PublicKey> publicKey;
    std::optional<Ed25519::Signature> signature;

    // The bytes the signature covers (everything above but the signature), in one fixed form.
    std::string signedText() const;

    // The identity a later build must match: the identifier and the key, or for an ad hoc folder the
    // identifier and the digest of exactly these files.
    std::string designatedRequirement(Crypto& crypto) const;

    std::string toJson() const;

    // Nothing for anything but a well-formed manifest.
    static std::optional<SignatureManifest> parse(std::string_view json);
    static std::optional<SignatureManifest> read(const std::filesystem::path& folder);

    static Listing list(const std::filesystem::path& folder, Crypto& crypto);

    // The manifest of a folder as it is now: signed with the key, or ad hoc without one; or why there
    // can be none. Writing it into the folder is the caller's (Standard::signAppFolder).
    static MadeManifest make(const std::filesystem::path& folder, std::string identifier,
                             std::optional<std::string> team, const std::optional<Ed25519::PrivateKey>& key,
                             Crypto& crypto);

    // Identifiers, teams and paths go into one line each of the signed text; nothing that could
    // break a line or a quoted requirement is allowed in them.
    static bool isPlainText(std::string_view text);
    static bool isSafePath(std::string_view path);
};

// A folder's manifest, or why it could not be made.
struct MadeManifest {
    std::optional<SignatureManifest> manifest;
    std::optional<std::string> problem;
};

} // namespace kestrova

#pragma once

#include "core/platform/SignatureManifest.h"
#include "os/archive/Archive.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/Ed25519.h"
#include "os/files/WorkFolder.h"
#include "viewer/update/AcceptedIdentity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// An update's zip archive, judged entirely in memory before anything of it is written: its entries
// (names, kinds, modes, counts and the bytes they really inflate to), the app folder it holds, that
// folder's identity and build, and its signature over every file. Only then are the signed files written,
// each hashed again as it is written. Every refusal is an UpdateRefusal with the user's text.
class UpdateArchive {
public:
    static constexpr std::size_t maxEntries = 10000;
    static constexpr std::uint64_t maxUnpackedBytes = 256ULL * 1024 * 1024;

    struct File {
        std::size_t index = 0; // in the archive
        SignatureManifest::File signedAs;
    };

    // What passed every check: the identity whose folder the archive holds, its folders and files
    // (paths relative to the app folder).
    struct Verified {
        AcceptedIdentity identity;
        std::vector<std::string> folders;
        std::vector<File> files;
        std::vector<std::uint8_t> signature; // signature.json, written beside the files it signs
    };

    UpdateArchive(Archive& archive, Crypto& crypto);

    // Checks the archive for the offered build against the accepted identities, in their order, and the
    // key the running build trusts (nothing: no update is trusted).
    Verified verify(std::uint32_t build, const std::vector<AcceptedIdentity>& accepting,
                    const std::optional<Ed25519::PublicKey>& trustedKey);

    // Writes the verified app folder into the work folder, under its identity's name.
    void write(const Verified& verified, WorkFolder& work);

private:
    struct Listed {
        std::size_t index;
        std::string name; // without a folder's trailing "/"
        bool folder;
        std::uint32_t mode;
    };

    std::vector<Listed> list();
    std::vector<std::uint8_t> inflate(std::size_t index, std::uint64_t& budget);

    Archive& archive_;
    Crypto& crypto_;
};

} // namespace kestrova

/*
 * Decides whether a folder is signed as required, with the cheap steps first: the manifest's
 * fields are compared, then its signature is verified, and the whole folder is hashed last. The
 * first step that fails returns its reason.
 */
#include "core/platform/SignatureCheck.h"

#include "core/platform/SignatureManifest.h"

namespace kestrova::SignatureCheck {

std::optional<std::string> problem(const std::filesystem::path& folder, const Requirement& requirement,
                                   Crypto& crypto) {
    const auto manifest = SignatureManifest::read(folder);
    if (!manifest) {
        return "no valid signature";
    }
    if (manifest->identifier != requirement.identifier) {
        return "signed for another identifier";
    }
    if (!manifest->publicKey || !manifest->signature || *manifest->publicKey != requirement.key) {
        return "not signed with the trusted key";
    }
    const std::string text = manifest->signedText();
    if (!Ed25519::verify(*manifest->publicKey,
                         std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                         *manifest->signature)) {
        return "the signature doesn't match";
    }
    const SignatureManifest::Listing listing = SignatureManifest::list(folder, crypto);
    if (listing.problem) {
        return listing.problem;
    }
    // Both lists are in path order, one enforced by parse and the other sorted by list, so an
    // added, missing or changed file makes them unequal.
    if (listing.files != manifest->files) {
        return "the files differ from the signed ones";
    }
    return std::nullopt;
}

} // namespace kestrova::SignatureCheck

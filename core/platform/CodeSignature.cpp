/*
 * Derives the signing facts of an app folder from its manifest. Facts::of fills in the requirement
 * and its tag together, or leaves all facts empty when there is no folder or no readable manifest.
 * The team is copied as the manifest has it, and summary() sorts the result into its three cases.
 */
#include "core/platform/CodeSignature.h"

#include "core/platform/Hex.h"
#include "core/platform/SignatureManifest.h"

namespace kestrova {

std::string CodeSignature::Facts::summary() const {
    // The team goes first: a folder with a team has a requirement too, and would otherwise count
    // as ad hoc.
    if (teamIdentifier) {
        return "team " + *teamIdentifier;
    }
    if (designatedRequirement) {
        return "ad hoc";
    }
    return "unsigned";
}

CodeSignature::Facts CodeSignature::Facts::of(const std::optional<std::filesystem::path>& appFolder,
                                              Crypto& crypto) {
    Facts facts;
    if (!appFolder) {
        return facts;
    }
    const auto manifest = SignatureManifest::read(*appFolder);
    if (!manifest) {
        return facts;
    }
    facts.designatedRequirement = manifest->designatedRequirement(crypto);
    facts.teamIdentifier = manifest->team;
    facts.signerTag = tagOf(*facts.designatedRequirement, crypto);
    return facts;
}

std::string CodeSignature::tagOf(std::string_view designatedRequirement, Crypto& crypto) {
    const auto digest = crypto.sha256({ByteView(
        reinterpret_cast<const std::uint8_t*>(designatedRequirement.data()), designatedRequirement.size())});
    return Hex::lower(std::span(digest).first(8));
}

} // namespace kestrova

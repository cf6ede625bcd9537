// SignatureManifest::parse: an app folder's signature.json (also one inside an update not yet trusted).
// A manifest that parses writes itself out in a form that parses to the same manifest.
#include "core/platform/SignatureManifest.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<SignatureManifest> manifest = SignatureManifest::parse(text);
    if (!manifest) {
        return 0;
    }
    const std::string json = manifest->toJson();
    const std::optional<SignatureManifest> again = SignatureManifest::parse(json);
    fuzz::require(again.has_value(), "a parsed manifest's own JSON does not parse");
    fuzz::require(again->toJson() == json && again->signedText() == manifest->signedText(),
                  "a parsed manifest reads back differently");
    fuzz::require(again->designatedRequirement(systemCrypto()) ==
                      manifest->designatedRequirement(systemCrypto()),
                  "a parsed manifest's requirement changed");
    return 0;
}

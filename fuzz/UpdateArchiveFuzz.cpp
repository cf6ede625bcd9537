// UpdateArchive::verify: an update's zip archive judged in memory, as the viewer does before writing
// anything of it. The trusted key is the one the seeds are signed with, so a seed passes every check.
#include "fuzz/FuzzCheck.h"
#include "fuzz/SeedKeys.h"
#include "os/archive/ZipArchive.h"
#include "viewer/update/UpdateArchive.h"
#include "viewer/update/UpdateRefusal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::unique_ptr<ZipArchive> archive = ZipArchive::open(std::span(data, size));
    if (!archive) {
        return 0;
    }
    static const Ed25519::PublicKey trusted = Ed25519::publicKey(fuzz::updateSigningKey());
    const std::vector<AcceptedIdentity> accepting = {{fuzz::updateAppName, fuzz::updateIdentifier}};
    UpdateArchive update(*archive, systemCrypto());
    try {
        const UpdateArchive::Verified verified = update.verify(fuzz::updateBuild, accepting, trusted);
        fuzz::require(verified.identity == accepting.front(), "an update of another identity passed");
        for (const UpdateArchive::File& file : verified.files) {
            fuzz::require(SignatureManifest::isSafePath(file.signedAs.path), "an unsafe path passed");
        }
    } catch (const UpdateRefusal&) {
    }
    return 0;
}

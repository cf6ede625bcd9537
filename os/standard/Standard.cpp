/*
 * Joins the core's pieces to their Linux implementations. Some objects are function-local statics,
 * built on first use and kept until exit; others are made afresh on each call. The login item, the
 * pairing store and the settings carry-over go through StandardSettings::get(), so
 * StandardSettings::open() must have run before them. The app folder found from the running
 * program feeds the code signature, which in turn feeds both the login item and the pairing store.
 */
#include "os/standard/Standard.h"

#include "core/platform/Brand.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/RenameMigration.h"
#include "core/platform/SignatureManifest.h"
#include "os/autostart/XdgAutostart.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/files/AtomicFile.h"
#include "os/keystore/KeyFileStore.h"
#include "os/process/SelfExecutable.h"
#include "os/settings/XdgFolders.h"
#include "os/standard/StandardSettings.h"

#include <system_error>

#ifndef KESTROVA_INSTALL_PREFIX
#error "KESTROVA_INSTALL_PREFIX comes from the build configuration"
#endif

namespace kestrova::Standard {

std::optional<std::filesystem::path> selfStaticCode() {
    const auto program = SelfExecutable::path();
    return program ? SelfExecutable::appFolder(*program) : std::nullopt;
}

// Only the first call looks up the app folder and reads the facts, so a folder signed later in the
// run is not noticed here.
const CodeSignature::Facts& codeSignature() {
    static const CodeSignature::Facts facts = CodeSignature::Facts::of(selfStaticCode(), systemCrypto());
    return facts;
}

LoginItem& loginItem() {
    static LoginItem item = [] {
        const auto program = SelfExecutable::path();
        const std::string identifier = StandardSettings::bundleIdentifier();
        const std::string_view appName =
            identifier == BundleIdentifier::viewer ? Brand::viewerApp : Brand::hostApp;
        // Static as well, so that the entry outlives `item` should LoginItem keep a reference to
        // it: it is finished before `item` is, and so destroyed after it at exit.
        static XdgAutostart entry(XdgFolders::configHome().value_or(std::filesystem::path()), identifier,
                                  std::string(appName), program.value_or(std::filesystem::path()));
        return LoginItem(StandardSettings::get(), entry, codeSignature().signerTag,
                         program ? SelfExecutable::appFolder(*program) : std::nullopt,
                         std::filesystem::path(KESTROVA_INSTALL_PREFIX));
    }();
    return item;
}

std::shared_ptr<PairingStore> pairingStore(const std::string& keychainService, const std::string& label,
                                           const std::string& peersKey) {
    PairingStore::Environment environment;
    const auto dataHome = XdgFolders::dataHome();
    environment.keyStore = std::make_shared<KeyFileStore>(dataHome.value_or(std::filesystem::path()));
    environment.signer = codeSignature();
    environment.defaults = &StandardSettings::get();
    environment.crypto = &systemCrypto();
    environment.now = PairingStore::wallClock;
    return PairingStore::standard(environment, keychainService, label, peersKey);
}

void carryOverSettings(const std::vector<std::string>& keys, std::string_view formerSuite) {
    Settings& standard = StandardSettings::get();
    const std::filesystem::path path = StandardSettings::suitePath(formerSuite);
    std::error_code error;
    // An empty path means there is no config home. The error_code overload keeps a failed look-up
    // from throwing; it then counts as no former file, and carryOver still runs, with a null
    // source.
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        RenameMigration::carryOver(standard, nullptr, keys);
        return;
    }
    const Settings former = Settings::readOnly(path);
    RenameMigration::carryOver(standard, &former, keys);
}

Clock& monotonicClock() {
    static MonotonicClock clock;
    return clock;
}

std::optional<std::string> signAppFolder(const std::filesystem::path& folder, std::string identifier,
                                         std::optional<std::string> team,
                                         const std::optional<Ed25519::PrivateKey>& key, Crypto& crypto) {
    auto made = SignatureManifest::make(folder, std::move(identifier), std::move(team), key, crypto);
    // Without a manifest this function writes nothing and only passes the reason on.
    if (!made.manifest) {
        return made.problem;
    }
    return AtomicFile::write(folder / SignatureManifest::fileName, made.manifest->toJson(), 0644, 0755);
}

} // namespace kestrova::Standard

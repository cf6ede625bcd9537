/*
 * Opens the key store, settings and pairing store of both programs and adds each one's public key
 * to the other's list. Both sides are opened before either list changes, so a side without a
 * lasting key leaves both lists as they were. Problems travel as text: a missing store means
 * opening failed, and a non-empty problem after the adds means the settings reported something.
 */
#include "tools/prepair/PrePairing.h"

#include "core/pairing/PairingStore.h"
#include "core/platform/BundleIdentifier.h"
#include "os/keystore/KeyFileStore.h"
#include "os/settings/Arguments.h"
#include "os/settings/Settings.h"

#include <memory>

namespace kestrova::PrePairing {

namespace {

// The same service, label and list each program uses for itself.
struct Role {
    std::string_view bundleIdentifier;
    const char* label;
    const char* peersKey;
};

constexpr Role hostRole{BundleIdentifier::host, "Kestrova pairing key", "pairedViewers"};
constexpr Role viewerRole{BundleIdentifier::viewer, "Kestrova Viewer pairing key", "pairedHosts"};

// Members are destroyed in reverse order, so the store goes before the settings it was built on.
// Both sit behind pointers, so moving an Opened leaves their addresses unchanged.
struct Opened {
    std::unique_ptr<Settings> settings;
    std::unique_ptr<PairingStore> store;
    // What the settings reported (a failed write), shared with their report.
    std::shared_ptr<std::string> problem = std::make_shared<std::string>();
};

Opened open(const Program& program, const Role& role) {
    Opened opened;
    const std::string identifier(role.bundleIdentifier);
    KeyFileStore keys(program.dataHome);
    const auto signer = CodeSignature::Facts::of(program.appFolder, systemCrypto());
    const auto identity =
        PairingStore::loadIdentity(keys, signer, identifier + ".pairing", role.label, systemCrypto());
    // A key that was not kept would be gone by the program's next start, and the other side would
    // then list a key nobody holds.
    if (!identity.persistent) {
        *opened.problem = "could not keep a key in " + program.dataHome.string();
        return opened;
    }
    opened.settings =
        std::make_unique<Settings>(program.configHome / identifier / "settings.json", Arguments(),
                                   [problem = opened.problem](std::string_view line) { *problem = line; });
    opened.store = std::make_unique<PairingStore>(identity.key, true, *opened.settings, role.peersKey);
    return opened;
}

} // namespace

std::optional<std::string> pair(const Program& host, const Program& viewer) {
    Opened hostSide = open(host, hostRole);
    if (!hostSide.store) {
        return "host: " + *hostSide.problem;
    }
    Opened viewerSide = open(viewer, viewerRole);
    if (!viewerSide.store) {
        return "viewer: " + *viewerSide.problem;
    }
    hostSide.store->add(viewerSide.store->publicKey(), viewer.name);
    viewerSide.store->add(hostSide.store->publicKey(), host.name);
    // Looked at only after both adds, so a report from the host side does not keep the viewer's
    // list from being written.
    if (!hostSide.problem->empty()) {
        return "host: " + *hostSide.problem;
    }
    if (!viewerSide.problem->empty()) {
        return "viewer: " + *viewerSide.problem;
    }
    return std::nullopt;
}

} // namespace kestrova::PrePairing

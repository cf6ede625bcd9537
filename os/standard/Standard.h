#pragma once

#include "core/pairing/PairingStore.h"
#include "core/platform/CodeSignature.h"
#include "core/platform/LoginItem.h"
#include "os/crypto/Crypto.h"
#include "os/crypto/Ed25519.h"
#include "os/dispatch/Clock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a program is put together: the core's pieces handed their Linux implementations (key files
// under $XDG_DATA_HOME, the XDG autostart entry, the app folder found from /proc/self/exe, the
// machine's monotonic clock, atomic file writes). The core itself knows only the os/ interfaces, so
// its tests hand it stand-ins instead.
namespace kestrova::Standard {

// The running program's app folder, looked up afresh on every call; nothing when it runs from
// elsewhere.
std::optional<std::filesystem::path> selfStaticCode();

// What the running program is signed as, read once at first use and kept for the run.
const CodeSignature::Facts& codeSignature();

// Open at login for the running program: its standard settings, its autostart entry, its code
// signature. The standard settings must be open.
LoginItem& loginItem();

// The program's pairing store: its identity from its key files, its peers under `peersKey` in the
// standard settings.
std::shared_ptr<PairingStore> pairingStore(const std::string& keychainService, const std::string& label,
                                           const std::string& peersKey);

// Copies the given keys, once, from the settings the program kept under `formerSuite` into its
// standard settings.
void carryOverSettings(const std::vector<std::string>& keys, std::string_view formerSuite);

// The machine's monotonic clock, for every timeout, delay and rate.
Clock& monotonicClock();

// Writes the folder's signature.json: signed with the key, or ad hoc without one. Returns why it
// could not.
std::optional<std::string> signAppFolder(const std::filesystem::path& folder, std::string identifier,
                                         std::optional<std::string> team,
                                         const std::optional<Ed25519::PrivateKey>& key, Crypto& crypto);

} // namespace kestrova::Standard

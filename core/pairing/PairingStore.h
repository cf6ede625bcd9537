#pragma once

#include "core/platform/CodeSignature.h"
#include "os/crypto/Crypto.h"
#include "os/keystore/KeyStore.h"
#include "os/settings/Settings.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// The program's long-term identity key and the peers whose identity keys it accepted by pairing. The
// key lives in the key store, one per program and signing identity; the peer list lives in the
// program's settings. One store per program, shared by its users; every change of the list is one
// load-modify-save under the lock.
class PairingStore {
public:
    struct Peer {
        std::vector<std::uint8_t> key; // exactly 32 bytes
        std::string name;
        double date = 0; // seconds since 1970, when it was paired
        bool operator==(const Peer&) const = default;
    };

    struct Identity {
        Bytes32 key{};
        bool persistent = false;
    };

    // What making the program's store reaches: given in full by tests.
    struct Environment {
        std::shared_ptr<KeyStore> keyStore;
        CodeSignature::Facts signer;
        Settings* defaults = nullptr;
        Crypto* crypto = nullptr;
        std::function<double()> now;
        std::chrono::milliseconds waitLimit{5000};
    };

    static constexpr std::string_view itemDescription = "Kestrova pairing key";

    PairingStore(const Bytes32& identity, bool isPersistent, Settings& defaults, std::string peersKey,
                 Crypto& crypto = systemCrypto(), std::function<double()> now = wallClock);

    // The program's store: its identity from the environment's key store (waiting about 5 s at most),
    // the given peers key in the environment's settings. Standard::pairingStore gives the environment.
    static std::shared_ptr<PairingStore> standard(const Environment& environment,
                                                  const std::string& keychainService,
                                                  const std::string& label, const std::string& peersKey);

    // Finds, repairs or creates the identity item; never fails (a temporary key at worst).
    static Identity loadIdentity(KeyStore& keyStore, const CodeSignature::Facts& signer,
                                 const std::string& service, const std::string& label, Crypto& crypto);

    static KeyStore::Query query(const std::string& service, std::optional<std::string> account);
    static std::string accountFor(const CodeSignature::Facts& signer);

    const Bytes32& identity() const { return identityKey_; }
    bool isPersistent() const { return persistent_; }
    const std::string& peersKey() const { return key_; }
    const Bytes32& publicKey() const { return ownPublicKey_; }

    std::vector<Peer> peers() const;
    bool contains(std::span<const std::uint8_t> peerKey) const;
    void add(std::span<const std::uint8_t> peerKey, const std::string& name);
    void remove(std::span<const std::uint8_t> peerKey);
    void removeAll();

    static double wallClock();

private:
    // Both with the lock held.
    std::vector<Peer> load() const;
    void save(const std::vector<Peer>& list);

    const Bytes32 identityKey_;
    const bool persistent_;
    Settings& defaults_;
    const std::string key_;
    const Bytes32 ownPublicKey_;
    const std::function<double()> now_;
    mutable std::mutex lock_;
};

} // namespace kestrova

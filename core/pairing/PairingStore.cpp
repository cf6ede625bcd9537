/*
 * Keeps this app's pairing identity key and the list of peers it has paired with. standard loads
 * the key from the key store on a separate thread, waits a limited time and falls back to a random
 * key when no answer comes; the constructor derives the public key from whichever key it is given.
 * The peer list is read from Settings on each use, not cached: the public peer methods take lock_,
 * and load and save rely on their caller holding it.
 */
#include "core/pairing/PairingStore.h"

#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace kestrova {

namespace {

constexpr std::size_t keySize = 32;

std::string untilQuit(std::string_view start) {
    return std::string(start) + "; pairing will only last until this app quits";
}

Bytes32 randomKey(Crypto& crypto) {
    Bytes32 key{};
    crypto.randomBytes(key);
    return key;
}

// Where the result of a load that may outlive its waiter goes: owned by both.
struct Slot {
    // Guards result; the loader fills it under this lock before it notifies done.
    std::mutex lock;
    std::condition_variable done;
    std::optional<PairingStore::Identity> result;
};

} // namespace

PairingStore::PairingStore(const Bytes32& identity, bool isPersistent, Settings& settings,
                           std::string peersKey, Crypto& crypto, std::function<double()> clock)
    : identityKey_(identity), persistent_(isPersistent), defaults_(settings), key_(std::move(peersKey)),
      ownPublicKey_(crypto.x25519PublicKey(identity)), now_(std::move(clock)) {}

// Fractional seconds since the Unix epoch, from the system clock, so the value can jump when that
// clock is set.
double PairingStore::wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

KeyStore::Query PairingStore::query(const std::string& service, std::optional<std::string> account) {
    return {service, std::move(account)};
}

// The signer's tag is part of the account name, so builds with different tags keep separate keys;
// without a tag the account is "identity unsigned".
std::string PairingStore::accountFor(const CodeSignature::Facts& signer) {
    return "identity " + signer.signerTag.value_or("unsigned");
}

// Returns the stored key if it is usable, otherwise creates and stores a new one, and if the key
// store refuses, returns a random key marked as not persistent. It uses no PairingStore object, so
// it can run on the loader thread before one exists.
PairingStore::Identity PairingStore::loadIdentity(KeyStore& keyStore, const CodeSignature::Facts& signer,
                                                  const std::string& service, const std::string& label,
                                                  Crypto& crypto) {
    const std::string account = accountFor(signer);
    const std::string where = "\"" + account + "\" (" + signer.summary() + ")";
    const KeyStore::Query itemQuery = query(service, account);
    const KeyStore::Found found = keyStore.find(itemQuery);
    int status = found.status;
    if (status == KeyStore::success) {
        if (found.data && found.data->size() == keySize) {
            Identity identity;
            std::copy(found.data->begin(), found.data->end(), identity.key.begin());
            identity.persistent = true;
            Log::line("Pairing: key from keychain item " + where);
            return identity;
        }
        // An item whose data is missing or not 32 bytes long is removed and then treated as not
        // found, so the add below can put a new key under the same account.
        keyStore.remove(itemQuery);
        status = KeyStore::itemNotFound;
    }
    // Other errors skip this step, since a key that merely could not be read may still be there.
    if (status == KeyStore::itemNotFound) {
        const Bytes32 fresh = randomKey(crypto);
        status = keyStore.add(itemQuery, fresh, {label, std::string(itemDescription)});
        if (status == KeyStore::success) {
            Log::line("Pairing: new key in keychain item " + where);
            return {fresh, true};
        }
    }
    Log::line(untilQuit("Pairing: couldn't use the keychain (error " + std::to_string(status) + ")"));
    return {randomKey(crypto), false};
}

std::shared_ptr<PairingStore> PairingStore::standard(const Environment& environment,
                                                     const std::string& keychainService,
                                                     const std::string& label, const std::string& peersKey) {
    if (!environment.keyStore || environment.defaults == nullptr || environment.crypto == nullptr ||
        !environment.now) {
        programmingError("PairingStore::standard needs a key store, settings, crypto and a clock");
    }
    auto slot = std::make_shared<Slot>();
    bool started = false;
    try {
        // Detached, and sharing only what it owns: a store that gives up waiting must not block on
        // it (as a future's destructor would) nor leave it pointing at anything that goes away.
        std::thread([slot, keyStore = environment.keyStore, signer = environment.signer, keychainService,
                     label, crypto = environment.crypto] {
            Identity identity = loadIdentity(*keyStore, signer, keychainService, label, *crypto);
            std::lock_guard guard(slot->lock);
            slot->result = identity;
            slot->done.notify_all();
        }).detach();
        started = true;
    } catch (const std::system_error&) {
        started = false; // no thread to ask: the same as a key store that never answers
    }
    std::optional<Identity> identity;
    if (started) {
        std::unique_lock guard(slot->lock);
        // The predicate is tested before sleeping, so a result that arrived early is not missed,
        // and again after a wake, so a spurious one does not end the wait. On timeout the copy
        // below stays empty.
        slot->done.wait_for(guard, environment.waitLimit, [&] { return slot->result.has_value(); });
        identity = slot->result;
    }
    if (!identity) {
        Log::line(untilQuit("Pairing: the keychain didn't answer"));
        // A load that finishes after this only fills the slot; the store keeps the key chosen
        // here.
        identity = Identity{randomKey(*environment.crypto), false};
    }
    return std::make_shared<PairingStore>(identity->key, identity->persistent, *environment.defaults,
                                          peersKey, *environment.crypto, environment.now);
}

// A missing or non-array setting gives an empty list.
std::vector<PairingStore::Peer> PairingStore::load() const {
    std::vector<Peer> list;
    const auto stored = defaults_.stored(key_);
    if (!stored || !stored->is_array()) {
        return list;
    }
    for (const Settings::Value& entry : *stored) {
        // An entry that is not a peer is passed over; the others stay.
        if (!entry.is_object()) {
            continue;
        }
        const auto keyValue = entry.find("key");
        const auto peerKey = keyValue != entry.end() ? Settings::asData(*keyValue) : std::nullopt;
        if (!peerKey || peerKey->size() != keySize) {
            continue;
        }
        Peer peer;
        peer.key = *peerKey;
        const auto name = entry.find("name");
        peer.name = name != entry.end() ? Settings::asString(*name).value_or("") : "";
        const auto date = entry.find("date");
        const auto storedDate = date != entry.end() ? Settings::asDate(*date) : std::nullopt;
        // An entry without a usable date gets the current time on each load, until a save writes
        // one down.
        peer.date = storedDate ? *storedDate : now_();
        list.push_back(std::move(peer));
    }
    return list;
}

// Replaces the whole array, so entries that load passed over disappear with the next add or
// remove.
void PairingStore::save(const std::vector<Peer>& list) {
    Settings::Value array = Settings::Value::array();
    for (const Peer& peer : list) {
        array.push_back({{"key", Settings::dataValue(peer.key)},
                         {"name", peer.name},
                         {"date", Settings::dateValue(peer.date)}});
    }
    defaults_.set(key_, std::move(array));
}

std::vector<PairingStore::Peer> PairingStore::peers() const {
    std::lock_guard guard(lock_);
    return load();
}

// The comparison runs on a copy after the lock is released. A key of another length matches
// nothing, since load admits only 32-byte keys.
bool PairingStore::contains(std::span<const std::uint8_t> peerKey) const {
    std::vector<Peer> list;
    {
        std::lock_guard guard(lock_);
        list = load();
    }
    return std::any_of(list.begin(), list.end(),
                       [&](const Peer& peer) { return std::ranges::equal(peer.key, peerKey); });
}

void PairingStore::add(std::span<const std::uint8_t> peerKey, const std::string& name) {
    if (peerKey.size() != keySize) {
        programmingError("a paired peer's key is 32 bytes");
    }
    // Held across both load and save; otherwise two threads could read the same list and the later
    // save would undo the earlier change.
    std::lock_guard guard(lock_);
    std::vector<Peer> list = load();
    // Dropping the old entry first keeps one entry per key: pairing again moves the peer to the
    // end with its new name and date.
    std::erase_if(list, [&](const Peer& peer) { return std::ranges::equal(peer.key, peerKey); });
    list.push_back({std::vector<std::uint8_t>(peerKey.begin(), peerKey.end()), name, now_()});
    save(list);
}

void PairingStore::remove(std::span<const std::uint8_t> peerKey) {
    std::lock_guard guard(lock_);
    std::vector<Peer> list = load();
    std::erase_if(list, [&](const Peer& peer) { return std::ranges::equal(peer.key, peerKey); });
    save(list);
}

void PairingStore::removeAll() {
    std::lock_guard guard(lock_);
    save({});
}

} // namespace kestrova

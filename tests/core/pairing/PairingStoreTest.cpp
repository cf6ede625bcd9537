/*
 * Tests how a pairing key is found, created or replaced in a key store, and how the list of paired
 * peers is kept in Settings. loadIdentity picks an account from the code signature and reports
 * whether the key was saved; standard runs that load on its own thread with a time limit and wraps
 * the result in a PairingStore. The peer tests skip the load, build the store with a fixed
 * identity and compare its view with the stored value. Log lines are compared word for word, so
 * rewording a message breaks these tests.
 */
#include "core/pairing/PairingStore.h"

#include "os/keystore/KeyFileStore.h"
#include "tests/fakes/FakeKeyStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakeKeyStore;
using test::LogCapture;
using test::TempFolder;

const std::string hostService = "com.tolvane.kestrova.pairing";
const std::string hostLabel = "Kestrova pairing key";
// Shared ending of the log lines for a temporary key, both after a key store error and after a
// timeout.
const std::string untilQuit = "; pairing will only last until this app quits";

CodeSignature::Facts unsignedBuild() {
    return {};
}

// The tag is computed from the requirement text alone, so two builds with the same requirement
// share a key account whatever their team. Without a team, the log calls the build ad hoc.
CodeSignature::Facts signedBuild(const std::string& requirement, std::optional<std::string> team) {
    CodeSignature::Facts facts;
    facts.designatedRequirement = requirement;
    facts.teamIdentifier = std::move(team);
    facts.signerTag = CodeSignature::tagOf(requirement, systemCrypto());
    return facts;
}

// Member order matters: settings takes its path from folder, so folder must be constructed first,
// and it is destroyed last.
struct Fixture {
    TempFolder folder;
    Settings settings{folder / "settings.json", {}, {}};
    double clock = 1000.0;

    PairingStore::Environment environment(std::shared_ptr<KeyStore> keys, CodeSignature::Facts signer) {
        PairingStore::Environment environment;
        environment.keyStore = std::move(keys);
        environment.signer = std::move(signer);
        environment.defaults = &settings;
        environment.crypto = &systemCrypto();
        // The clock is read through this at each call, so a test can move time by assigning to
        // clock. The fixture must stay in place and outlive whatever holds the function.
        environment.now = [this] { return clock; };
        return environment;
    }
};

TEST(PairingStore, FirstRunCreatesTheKeyAndTheNextRunFindsIt) {
    Fixture f;
    auto keys = std::make_shared<KeyFileStore>(f.folder / "data");
    const auto signer = signedBuild("identifier \"com.tolvane.kestrova\" and key 00", "ABCDE12345");
    // The account name that standard must derive by itself; the same signer in both runs leads to
    // the same item.
    const std::string account = "identity " + *signer.signerTag;

    LogCapture firstLog;
    const auto first =
        PairingStore::standard(f.environment(keys, signer), hostService, hostLabel, "pairedViewers");
    EXPECT_TRUE(first->isPersistent());
    EXPECT_EQ(firstLog.lines(), std::vector<std::string>{"Pairing: new key in keychain item \"" + account +
                                                         "\" (team ABCDE12345)"});

    LogCapture secondLog;
    // A second store over the same key folder stands for the next launch. It must read the saved
    // key rather than make one, which both the equal identities and the changed log line show.
    const auto second =
        PairingStore::standard(f.environment(keys, signer), hostService, hostLabel, "pairedViewers");
    EXPECT_TRUE(second->isPersistent());
    EXPECT_EQ(second->identity(), first->identity());
    EXPECT_EQ(second->publicKey(), systemCrypto().x25519PublicKey(first->identity()));
    EXPECT_EQ(secondLog.lines(), std::vector<std::string>{"Pairing: key from keychain item \"" + account +
                                                          "\" (team ABCDE12345)"});
}

TEST(PairingStore, EachSigningIdentityHasItsOwnKeyAndAnUnsignedBuildUsesUnsigned) {
    Fixture f;
    auto keys = std::make_shared<KeyFileStore>(f.folder / "data");
    LogCapture log;
    const auto unsignedIdentity =
        PairingStore::loadIdentity(*keys, unsignedBuild(), hostService, hostLabel, systemCrypto());
    // The two ad hoc builds differ only in their requirement text, which is enough to give them
    // different tags, accounts and keys.
    const auto adHoc =
        PairingStore::loadIdentity(*keys, signedBuild("identifier \"x\" and manifest 01", std::nullopt),
                                   hostService, hostLabel, systemCrypto());
    const auto other =
        PairingStore::loadIdentity(*keys, signedBuild("identifier \"x\" and manifest 02", std::nullopt),
                                   hostService, hostLabel, systemCrypto());
    EXPECT_NE(unsignedIdentity.key, adHoc.key);
    EXPECT_NE(adHoc.key, other.key);
    EXPECT_EQ(log.lines().at(0), "Pairing: new key in keychain item \"identity unsigned\" (unsigned)");
    EXPECT_TRUE(log.lines().at(1).ends_with("\" (ad hoc)"));
    EXPECT_TRUE(std::filesystem::exists(keys->pathOf(hostService, "identity unsigned")));
}

TEST(PairingStore, AnItemThatIsNotAKeyIsReplacedByANewOne) {
    auto keys = std::make_shared<FakeKeyStore>();
    // The lookup succeeds but returns 16 bytes, while a key has 32, so the item counts as unusable
    // rather than as an error.
    keys->findAnswers.push_back({KeyStore::success, std::vector<std::uint8_t>(16, 9)});
    LogCapture log;
    const auto identity =
        PairingStore::loadIdentity(*keys, unsignedBuild(), hostService, hostLabel, systemCrypto());

    EXPECT_TRUE(identity.persistent);
    // The bad item has to be removed under the same service and account, or adding the new key
    // would meet an existing item.
    ASSERT_EQ(keys->removes.size(), 1U);
    EXPECT_EQ(keys->removes[0].service, hostService);
    EXPECT_EQ(keys->removes[0].account, "identity unsigned");
    ASSERT_EQ(keys->adds.size(), 1U);
    EXPECT_EQ(keys->adds[0].second.size(), 32U);
    // The key returned must be the very one that was saved; otherwise the next run would come up
    // with a different identity.
    EXPECT_TRUE(std::equal(identity.key.begin(), identity.key.end(), keys->adds[0].second.begin()));
    EXPECT_EQ(keys->addAttributes[0].label, hostLabel);
    EXPECT_EQ(keys->addAttributes[0].description, "Kestrova pairing key");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Pairing: new key in keychain item \"identity unsigned\" (unsigned)"});
}

TEST(PairingStore, KeyStoreErrorsGiveATemporaryKeyAndTheirStatus) {
    struct Case {
        KeyStore::Found found;
        int addStatus;
        int logged;
        std::size_t adds;
    };
    // A lookup error other than itemNotFound stops before any add, so an existing key that can't
    // be read now is not replaced. If the add fails, its status is the one logged, even for
    // duplicateItem.
    const Case cases[] = {
        {{-25308, std::nullopt}, KeyStore::success, -25308, 0},
        {{KeyStore::refused, std::nullopt}, KeyStore::success, KeyStore::refused, 0},
        {{KeyStore::itemNotFound, std::nullopt}, -13, -13, 1},
        {{KeyStore::itemNotFound, std::nullopt}, KeyStore::duplicateItem, KeyStore::duplicateItem, 1},
        {{KeyStore::success, std::nullopt}, -28, -28, 1}, // no data: deleted, and the new item fails
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        auto keys = std::make_shared<FakeKeyStore>();
        keys->findAnswers.push_back(c.found);
        keys->addAnswer = c.addStatus;
        LogCapture log;
        const auto identity =
            PairingStore::loadIdentity(*keys, unsignedBuild(), hostService, hostLabel, systemCrypto());
        EXPECT_FALSE(identity.persistent);
        EXPECT_EQ(keys->adds.size(), c.adds);
        // With no add there is no offered key to compare with.
        if (c.adds == 1) {
            EXPECT_NE(identity.key, (std::array<std::uint8_t, 32>{})) << "a fresh key, not the dropped one";
            // The key offered to the failed add is discarded and another is generated, so the
            // temporary identity differs from the bytes the key store was given.
            EXPECT_FALSE(std::equal(identity.key.begin(), identity.key.end(), keys->adds[0].second.begin()));
        }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Pairing: couldn't use the keychain (error " +
                                                        std::to_string(c.logged) + ")" + untilQuit});
    }
}

TEST(PairingStore, AKeyStoreSlowerThanTheLimitGivesATemporaryKey) {
    Fixture f;
    auto keys = std::make_shared<FakeKeyStore>();
    // Must come before the load starts, so that the fake is still holding its answer when the 20
    // ms limit runs out.
    keys->holdAnswers();
    auto environment = f.environment(keys, unsignedBuild());
    environment.waitLimit = std::chrono::milliseconds(20);
    LogCapture log;

    const auto store = PairingStore::standard(environment, hostService, hostLabel, "pairedHosts");
    EXPECT_FALSE(store->isPersistent());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Pairing: the keychain didn't answer" + untilQuit});

    // The load goes on after the wait and its item is there for the next run; this run keeps its key.
    keys->release();
    keys->waitUntilFinished();
    // The load's thread is detached; let it finish before the test ends, or its unfinished work would
    // still hold memory when the leak check runs at exit. It holds the key store until it is done.
    for (int i = 0; i < 10000 && keys.use_count() > 2; ++i) {
        // Polls for up to 10000 sleeps of at least 1 ms, about ten seconds, so a stuck thread
        // fails the test rather than hanging it.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The two owners left are the local pointer and the copy in environment.
    ASSERT_EQ(keys.use_count(), 2) << "the load's thread never finished";
    ASSERT_EQ(keys->adds.size(), 1U);
    // The late key was saved, yet the running store must not switch to it: its identity was
    // settled when the wait ended.
    EXPECT_FALSE(
        std::equal(store->identity().begin(), store->identity().end(), keys->adds[0].second.begin()));
}

std::vector<std::uint8_t> peerKey(std::uint8_t fill) {
    return std::vector<std::uint8_t>(32, fill);
}

// Builds a peer in its stored form, a dictionary with the encoded key, the name and the date, for
// comparison with what the store writes.
Settings::Value entry(const std::vector<std::uint8_t>& key, const std::string& name, double date) {
    return {{"key", Settings::dataValue(key)}, {"name", name}, {"date", date}};
}

struct StoreFixture : Fixture {
    // The base is constructed first, so settings and clock exist before the store refers to them.
    // The identity is a fixed array, one followed by zeros, since these tests need no key store.
    PairingStore store{std::array<std::uint8_t, 32>{1}, true, settings, "pairedViewers", systemCrypto(),
                       [this] { return clock; }};
};

TEST(PairingStore, AddingAKnownPeerMovesItToTheEndWithTheNewNameAndDate) {
    StoreFixture f;
    f.store.add(peerKey(1), "Studio iMac");
    f.clock = 2000;
    f.store.add(peerKey(2), "A viewer");
    f.clock = 3000;
    f.store.add(peerKey(1), "Kitchen iMac");

    // Peers are matched by key, not by name: adding key 1 again drops its old entry and appends a
    // new one, so the list is ordered by latest add and holds no duplicates.
    const std::vector<PairingStore::Peer> expected{{peerKey(2), "A viewer", 2000},
                                                   {peerKey(1), "Kitchen iMac", 3000}};
    EXPECT_EQ(f.store.peers(), expected);
    EXPECT_TRUE(f.store.contains(peerKey(1)));
    EXPECT_FALSE(f.store.contains(peerKey(3)));
    // These 31 bytes are a prefix of a known key; the length has to match too.
    EXPECT_FALSE(f.store.contains(std::vector<std::uint8_t>(31, 1)));
    EXPECT_EQ(*f.settings.stored("pairedViewers"),
              Settings::Value::array(
                  {entry(peerKey(2), "A viewer", 2000), entry(peerKey(1), "Kitchen iMac", 3000)}));
}

TEST(PairingStore, MalformedEntriesAreSkippedAndTheOthersKept) {
    StoreFixture f;
    Settings::Value list = Settings::Value::array({
        entry(peerKey(1), "first", 10),
        {{"key", Settings::dataValue(std::vector<std::uint8_t>(31, 2))}, {"name", "short key"}},
        42, // not a dictionary
        {{"key", "not base64!"}},
        {{"key", Settings::dataValue(peerKey(3))}, {"name", 7}, {"date", "yesterday"}},
        {{"name", "no key"}},
        entry(peerKey(4), "last", 40),
    });
    f.settings.set("pairedViewers", list);

    // A 32-byte key is what makes an entry count. Key 3 has a number for its name and text for its
    // date, so it is kept with an empty name and the current clock, 1000; the entries without a
    // usable key are left out.
    const std::vector<PairingStore::Peer> expected{
        {peerKey(1), "first", 10}, {peerKey(3), "", 1000}, {peerKey(4), "last", 40}};
    EXPECT_EQ(f.store.peers(), expected);
    EXPECT_FALSE(f.store.contains(std::vector<std::uint8_t>(31, 2)));
    // Reading alone writes nothing back.
    EXPECT_EQ(*f.settings.stored("pairedViewers"), list);

    // Removing a key that is not there rewrites the list as read.
    f.store.remove(peerKey(9));
    // The rewrite is where the skipped entries disappear for good and the defaults for key 3
    // become stored values.
    EXPECT_EQ(*f.settings.stored("pairedViewers"),
              Settings::Value::array({entry(peerKey(1), "first", 10), entry(peerKey(3), "", 1000),
                                      entry(peerKey(4), "last", 40)}));
    f.store.remove(peerKey(3));
    EXPECT_EQ(f.store.peers().size(), 2U);
}

TEST(PairingStore, AValueThatIsNotAListReadsAsEmptyAndIsOverwritten) {
    for (const Settings::Value& value :
         {Settings::Value("text"), Settings::Value({{"key", "x"}}), Settings::Value(3)}) {
        // A fresh fixture for each value keeps the peer added in one round out of the next.
        StoreFixture f;
        f.settings.set("pairedViewers", value);
        EXPECT_TRUE(f.store.peers().empty());
        f.store.add(peerKey(5), "new");
        EXPECT_EQ(f.store.peers().size(), 1U);
    }
    StoreFixture f;
    f.settings.set("pairedViewers", "text");
    f.store.removeAll();
    // removeAll stores an empty list even over a value that was not a list; it does not delete the
    // setting.
    EXPECT_EQ(*f.settings.stored("pairedViewers"), Settings::Value::array());
}

TEST(PairingStore, RemoveAllLeavesAnEmptyListAndArgumentsNeverOverrideTheList) {
    TempFolder folder;
    // The launch argument has the same name as the list. If the store looked it up there, it would
    // find the text "x" and the added peer would not be seen.
    Settings settings(folder / "s.json", Arguments(std::vector<std::string>{"-pairedViewers", "x"}), {});
    PairingStore store(std::array<std::uint8_t, 32>{2}, true, settings, "pairedViewers");
    store.add(peerKey(1), "one");
    EXPECT_EQ(store.peers().size(), 1U);
    store.removeAll();
    EXPECT_TRUE(store.peers().empty());
    EXPECT_EQ(*settings.stored("pairedViewers"), Settings::Value::array());
}

TEST(PairingStore, TheHostsAndTheViewersListsNeverMeet) {
    Fixture f;
    PairingStore host(std::array<std::uint8_t, 32>{1}, true, f.settings, "pairedViewers");
    // Both stores share one Settings object, so the setting name alone keeps them apart; clearing
    // pairedHosts must leave pairedViewers as it was.
    PairingStore viewer(std::array<std::uint8_t, 32>{2}, true, f.settings, "pairedHosts");
    host.add(peerKey(1), "iMac");
    EXPECT_FALSE(viewer.contains(peerKey(1)));
    viewer.removeAll();
    EXPECT_TRUE(host.contains(peerKey(1)));
}

TEST(PairingStore, ConcurrentAddsAndOtherSettingsWritesLoseNothing) {
    Fixture f;
    PairingStore store(std::array<std::uint8_t, 32>{3}, true, f.settings, "pairedViewers");
    constexpr int threads = 4;
    constexpr int perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread number in the first 31 bytes and loop index in the last make all 4 * 25 =
                // 100 keys distinct. Equal keys would replace each other and spoil the count.
                std::vector<std::uint8_t> key(32, static_cast<std::uint8_t>(t));
                key[31] = static_cast<std::uint8_t>(i);
                store.add(key, "peer");
                // Checked right after the add, while the other threads are still writing: an add
                // that worked from a stale list could drop this peer.
                EXPECT_TRUE(store.contains(key));
            }
        });
    }
    // Writes unrelated settings at the same time, so a peer update that put back an old copy of
    // the whole settings would lose some of them.
    workers.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
            f.settings.set("other" + std::to_string(i), i);
        }
    });
    for (auto& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(store.peers().size(), static_cast<std::size_t>(threads * perThread));
    // Reading the same file through a new Settings object shows that the peers and the 100 other
    // values reached the disk, not just the memory of the first object.
    Settings reopened(f.folder / "settings.json", {}, {});
    PairingStore again(std::array<std::uint8_t, 32>{3}, true, reopened, "pairedViewers");
    EXPECT_EQ(again.peers().size(), static_cast<std::size_t>(threads * perThread));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(reopened.integer("other" + std::to_string(i)), i);
    }
}

} // namespace
} // namespace kestrova

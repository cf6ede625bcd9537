// The paired-peer list: the input as the settings file that holds it, read by a pairing store, then one
// peer added (a load, change and save) and the list read again.
#include "core/pairing/PairingStore.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/ScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::filesystem::path file = fuzz::scratchFile(std::span(data, size), "peers.json");
    Settings settings(file, Arguments{}, [](std::string_view) {});
    Bytes32 identity{};
    identity.fill(7);
    PairingStore store(identity, false, settings, "peers", systemCrypto(), [] { return 1e9; });
    const std::vector<PairingStore::Peer> before = store.peers();
    for (const PairingStore::Peer& peer : before) {
        fuzz::require(peer.key.size() == 32, "a peer with a key that is not 32 bytes");
        fuzz::require(store.contains(peer.key), "a listed peer is not contained");
    }
    std::vector<std::uint8_t> newcomer(32, 0xA5);
    store.add(newcomer, "newcomer");
    fuzz::require(store.contains(newcomer), "an added peer is missing");
    fuzz::require(store.peers().size() <= before.size() + 1, "adding one peer added more");
    return 0;
}

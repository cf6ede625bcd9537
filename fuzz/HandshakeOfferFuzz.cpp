// Handshake::Offer::decode, and the session keys worked out from a decoded offer on either side.
#include "core/crypto/Handshake.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/SeedKeys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::span input(data, size);
    // With and without the flags byte: the host's reply carries it, the viewer's offer does not.
    for (const bool withFlags : {false, true}) {
        fuzz::checkRoundTrip(
            input, [](std::span<const std::uint8_t> bytes) { return Handshake::Offer::decode(bytes); },
            [withFlags](const Handshake::Offer& offer) { return offer.encoded(withFlags); });
    }
    static const X25519PrivateKey identity(fuzz::handshakeKey(1));
    static const X25519PrivateKey ephemeral(fuzz::handshakeKey(2));
    try {
        const Handshake::Offer offer = Handshake::Offer::decode(input);
        const Handshake::SessionKeys host = Handshake::hostKeys(identity, ephemeral, offer);
        const Handshake::SessionKeys viewer = Handshake::viewerKeys(identity, ephemeral, offer);
        // Talking to itself, each side must derive the other's keys.
        if (offer.staticKey == identity.publicKey() && offer.ephemeralKey == ephemeral.publicKey()) {
            fuzz::require(host.viewerToHost == viewer.viewerToHost && host.transcript == viewer.transcript,
                          "the two sides derive different keys from the same keys");
        }
    } catch (const ProtocolError&) {
    }
    return 0;
}

/*
 * Derives the keys of a main connection from the identity and ephemeral keys of both sides, and a
 * cursor channel's keys from that result. viewerKeys and hostKeys each compute three shared
 * secrets and a hash of the four public keys, then pass them to schedule, which extracts once and
 * expands once per key. realtimeKeys runs the same two steps on the session's realtime key and a
 * channel's salt. No state is kept between calls, so agreement rests on both sides using the same
 * order of terms and public keys.
 */
#include "core/crypto/Handshake.h"

#include "core/crypto/Labels.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ProtocolError.h"

#include <algorithm>
#include <string>

namespace kestrova::Handshake {
namespace {

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

PublicKey readKey(ByteReader& reader) {
    const std::vector<std::uint8_t> bytes = reader.data(static_cast<std::int64_t>(keySize));
    PublicKey key;
    std::copy(bytes.begin(), bytes.end(), key.begin());
    return key;
}

// Steps shared by both sides once the three agreements are in the fixed order.
SessionKeys schedule(const std::array<std::uint8_t, 32>& term1, const std::array<std::uint8_t, 32>& term2,
                     const std::array<std::uint8_t, 32>& term3,
                     const std::array<std::uint8_t, 32>& transcriptHash, Crypto& crypto) {
    // Bytes 0 to 31 hold term1, 32 to 63 term2 and 64 to 95 term3. Swapping two of them on one
    // side would leave the two ends with different keys.
    std::array<std::uint8_t, 96> ikm;
    std::copy(term1.begin(), term1.end(), ikm.begin());
    std::copy(term2.begin(), term2.end(), ikm.begin() + 32);
    std::copy(term3.begin(), term3.end(), ikm.begin() + 64);
    // The transcript hash is the salt, so a difference in any of the four public keys changes all
    // three derived keys.
    const SymmetricKey prk = extract(transcriptHash, ikm, crypto);
    SessionKeys keys;
    keys.viewerToHost = expand(prk, Labels::mainViewerToHost, crypto);
    keys.hostToViewer = expand(prk, Labels::mainHostToViewer, crypto);
    keys.realtime = expand(prk, Labels::realtimeRoot, crypto);
    keys.transcript = transcriptHash;
    return keys;
}

} // namespace

std::vector<std::uint8_t> Offer::encoded(bool withFlags) const {
    // Room for the longest form: 1 + 2 * 32 + 1 = 66 bytes with the flags, 65 without them.
    ByteWriter writer(1 + 2 * keySize + 1);
    writer.u8(version);
    writer.bytes(staticKey);
    writer.bytes(ephemeralKey);
    if (withFlags) {
        writer.u8(flags);
    }
    return std::move(writer.data);
}

Offer Offer::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint8_t offered = reader.u8();
    // The version is checked before the keys are read, so an offer of another version is reported
    // as such even when the rest of it is shorter.
    if (offered != version) {
        throw ProtocolError("unsupported handshake version " + std::to_string(offered));
    }
    Offer offer;
    offer.staticKey = readKey(reader);
    offer.ephemeralKey = readKey(reader);
    offer.flags = reader.isAtEnd() ? 0 : reader.u8();
    return offer;
}

SessionKeys viewerKeys(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral, const Offer& host,
                       Crypto& crypto) {
    const auto term1 = dh(ephemeral, host.ephemeralKey, crypto);
    // The second term pairs the viewer's identity with the host's ephemeral key, the third the
    // viewer's ephemeral key with the host's identity.
    const auto term2 = dh(identity, host.ephemeralKey, crypto);
    const auto term3 = dh(ephemeral, host.staticKey, crypto);
    const auto hash =
        transcript(identity.publicKey(), ephemeral.publicKey(), host.staticKey, host.ephemeralKey, crypto);
    return schedule(term1, term2, term3, hash, crypto);
}

SessionKeys hostKeys(const X25519PrivateKey& identity, const X25519PrivateKey& ephemeral, const Offer& viewer,
                     Crypto& crypto) {
    const auto term1 = dh(ephemeral, viewer.ephemeralKey, crypto);
    // The private keys trade places compared with viewerKeys: here the ephemeral key makes the
    // second term and the identity the third, which yields the same secrets in the same positions.
    const auto term2 = dh(ephemeral, viewer.staticKey, crypto);
    const auto term3 = dh(identity, viewer.ephemeralKey, crypto);
    const auto hash = transcript(viewer.staticKey, viewer.ephemeralKey, identity.publicKey(),
                                 ephemeral.publicKey(), crypto);
    return schedule(term1, term2, term3, hash, crypto);
}

RealtimeKeys realtimeKeys(const SessionKeys& session, const RealtimeSalt& salt, Crypto& crypto) {
    // The salt keys the HMAC and the session's realtime key is its input, so channels with
    // different salts get different keys from one session.
    const SymmetricKey prk = extract(salt, session.realtime, crypto);
    return {expand(prk, Labels::realtimeViewerToHost, crypto),
            expand(prk, Labels::realtimeHostToViewer, crypto)};
}

std::array<std::uint8_t, 32> dh(const X25519PrivateKey& privateKey, const PublicKey& publicKey,
                                Crypto& crypto) {
    const std::array<std::uint8_t, 32> secret =
        crypto.x25519SharedSecret(privateKey.rawRepresentation(), publicKey);
    // A low-order public key gives zero whatever the private key is, so the term would add nothing
    // secret to the derived keys.
    if (std::all_of(secret.begin(), secret.end(), [](std::uint8_t byte) { return byte == 0; })) {
        throw ProtocolError("invalid public key");
    }
    return secret;
}

std::array<std::uint8_t, 32> transcript(const PublicKey& viewerStatic, const PublicKey& viewerEphemeral,
                                        const PublicKey& hostStatic, const PublicKey& hostEphemeral,
                                        Crypto& crypto) {
    // 18 label bytes and four 32-byte keys make 146 bytes. The lengths are fixed, so no separators
    // are needed between the parts.
    return crypto.sha256(
        {bytesOf(Labels::transcript), viewerStatic, viewerEphemeral, hostStatic, hostEphemeral});
}

SymmetricKey extract(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm, Crypto& crypto) {
    return crypto.hmacSha256(salt, {ikm});
}

SymmetricKey expand(const SymmetricKey& prk, std::string_view info, Crypto& crypto) {
    // HKDF numbers its output blocks from 1. One 32-byte block fills a SymmetricKey, so no second
    // block is chained on.
    static constexpr std::uint8_t firstBlock[] = {0x01};
    return crypto.hmacSha256(prk, {bytesOf(info), firstBlock});
}

} // namespace kestrova::Handshake

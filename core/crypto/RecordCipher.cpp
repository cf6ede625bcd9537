/*
 * Seals or opens records with AES-GCM, giving each the next nonce of a single sequence. Sealing
 * and opening draw on the same counter, so one object serves one direction, and both ends must
 * process the same records in the same order to stay in step.
 */
#include "core/crypto/RecordCipher.h"

#include "core/messages/ProtocolError.h"
#include "core/platform/ProgrammingError.h"

namespace kestrova {
namespace {

void checkHeader(std::span<const std::uint8_t> header) {
    // The header comes from the calling code, so a wrong length is a programming error and not a
    // ProtocolError.
    if (header.size() != RecordCipher::headerSize) {
        programmingError("a sealed record authenticates exactly its 8-byte header");
    }
}

} // namespace

RecordCipher::RecordCipher(const SymmetricKey& key, Crypto& crypto) : cipher_(crypto.makeAesGcm(key)) {}

void RecordCipher::seal(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> header,
                        std::vector<std::uint8_t>& out) {
    checkHeader(header);
    // Taken before the cipher runs, so this number is used up even if sealing throws.
    const AesGcm::Nonce nonce = nextNonce();
    cipher_->seal(nonce, header, payload, out);
}

void RecordCipher::sealInto(std::span<const std::uint8_t> payload, std::span<const std::uint8_t> header,
                            std::span<std::uint8_t> out) {
    checkHeader(header);
    const AesGcm::Nonce nonce = nextNonce();
    cipher_->sealInto(nonce, header, payload, out);
}

std::vector<std::uint8_t> RecordCipher::open(std::span<const std::uint8_t> sealed,
                                             std::span<const std::uint8_t> header) {
    checkHeader(header);
    // Exactly 16 bytes pass: that is the tag of an empty payload.
    if (sealed.size() < tagSize) {
        throw ProtocolError("short sealed record");
    }
    // The nonce is spent even when the record then fails to verify: the sender spent it too.
    const AesGcm::Nonce nonce = nextNonce();
    return cipher_->open(nonce, header, sealed);
}

} // namespace kestrova

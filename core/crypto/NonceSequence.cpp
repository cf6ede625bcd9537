/*
 * Writes the record counter into a nonce and advances it, stopping before the counter could wrap.
 */
#include "core/crypto/NonceSequence.h"

#include "core/messages/ProtocolError.h"

#include <limits>

namespace kestrova {

AesGcm::Nonce NonceSequence::take() {
    if (next_ == std::numeric_limits<std::uint64_t>::max()) {
        throw ProtocolError("nonce sequence exhausted");
    }
    AesGcm::Nonce nonce{};
    for (int i = 0; i < 8; ++i) {
        // Number 258 (0x0102) gives nonce[4] = 2 and nonce[5] = 1, the rest zero.
        nonce[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(next_ >> (8 * i));
    }
    ++next_;
    return nonce;
}

} // namespace kestrova

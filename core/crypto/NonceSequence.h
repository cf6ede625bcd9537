#pragma once

#include "os/crypto/AesGcm.h"

#include <cstdint>

namespace kestrova {

// The nonces of one direction of a channel: four zero bytes, then the record's number as u64
// little-endian. Both ends count the same records in the same order, so nonces are never sent.
// A number is never repeated: the sequence ends after 2^64 - 1 nonces rather than wrapping.
class NonceSequence {
public:
    explicit NonceSequence(std::uint64_t next = 0) : next_(next) {}

    // The nonce for the current number, which then advances. Throws ProtocolError "nonce sequence
    // exhausted" once every number up to 2^64 - 2 has been taken.
    AesGcm::Nonce take();

    // How many nonces have been taken (when counting started at 0).
    std::uint64_t next() const { return next_; }

private:
    std::uint64_t next_;
};

} // namespace kestrova

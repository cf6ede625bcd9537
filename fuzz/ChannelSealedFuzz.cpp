// MessageChannel's receive path once encryption is on, with fixed keys. The input is a list of records,
// each [kind byte, type byte, u16 length, payload]; the kind says how the peer sends the payload:
//   0  sealed properly with the next nonce (a message the channel must open and deliver);
//   1  sealed, then one byte of the ciphertext or tag flipped;
//   2  sealed under a nonce the channel does not expect (replayed or skipped);
//   3  as raw bytes (a plain or forged header and whatever follows it).
#include "core/crypto/RecordCipher.h"
#include "fuzz/ChannelRig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    fuzz::ChannelRig rig(true, size > 0 && (data[0] & 0x80) != 0);
    RecordCipher sealer(fuzz::toChannel);
    std::size_t at = size > 0 ? 1 : 0;
    while (at + 4 <= size) {
        const std::uint8_t kind = data[at] % 4;
        const std::uint8_t type = data[at + 1];
        const std::size_t length = std::min<std::size_t>(data[at + 2] | (data[at + 3] << 8), size - at - 4);
        const std::span payload(data + at + 4, length);
        at += 4 + length;
        if (kind == 3) {
            if (!payload.empty()) {
                rig.send(std::vector<std::uint8_t>(payload.begin(), payload.end()));
            }
            continue;
        }
        const auto sealedLength = static_cast<std::uint32_t>(length + RecordCipher::tagSize);
        std::vector<std::uint8_t> message = {type,
                                             Vessa::sealedFlag,
                                             0,
                                             0,
                                             static_cast<std::uint8_t>(sealedLength),
                                             static_cast<std::uint8_t>(sealedLength >> 8),
                                             static_cast<std::uint8_t>(sealedLength >> 16),
                                             static_cast<std::uint8_t>(sealedLength >> 24)};
        const std::vector<std::uint8_t> header = message;
        if (kind == 2) {
            RecordCipher stray(fuzz::toChannel);
            for (std::uint8_t skip = type % 3; skip > 0; --skip) {
                stray.nextNonce();
            }
            stray.seal(payload, header, message);
        } else {
            sealer.seal(payload, header, message);
        }
        if (kind == 1) {
            message[8 + (type % (length + RecordCipher::tagSize))] ^= 0x01;
        }
        rig.send(std::move(message));
    }
    rig.finish();
    return 0;
}

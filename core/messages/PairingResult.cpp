/*
 * Packs the pairing answer as one outcome byte followed by its text and unpacks it in the same
 * order; neither method handles a message header.
 */
#include "core/messages/PairingResult.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"

namespace kestrova {

std::vector<std::uint8_t> PairingResult::encoded() const {
    ByteWriter writer(64);
    writer.u8(static_cast<std::uint8_t>(outcome));
    writer.string(message);
    return std::move(writer.data);
}

PairingResult PairingResult::decode(std::span<const std::uint8_t> payload) {
    ByteReader reader(payload);
    const std::uint8_t byte = reader.u8();
    // The text is read whatever the outcome byte says, so an unknown answer still keeps its
    // message.
    std::string message = reader.string();
    Outcome outcome = Outcome::declined;
    if (byte == 1) {
        outcome = Outcome::accepted;
    } else if (byte == 2) {
        outcome = Outcome::busy;
    }
    return {outcome, std::move(message)};
}

} // namespace kestrova

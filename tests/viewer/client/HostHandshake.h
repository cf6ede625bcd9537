#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/messages/MessageHeader.h"
#include "os/crypto/X25519PrivateKey.h"

#include <cstdint>

namespace kestrova::test {

// The host's side of the handshake, as a stand-in host plays it: its offer in answer to the viewer's, saying
// whether it knows the viewer, and then the channel sealed with the keys both now hold.
inline Handshake::SessionKeys answerHandshake(MessageChannel& channel, const X25519PrivateKey& identity,
                                              const Handshake::Offer& viewer, bool knowsViewer = true) {
    const X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    Handshake::SessionKeys keys = Handshake::hostKeys(identity, ephemeral, viewer);
    const Handshake::Offer reply{identity.publicKey(), ephemeral.publicKey(),
                                 knowsViewer ? Handshake::knowsPeer : std::uint8_t{0}};
    channel.send(makeMessage(MessageType::handshake, reply.encoded(true)));
    channel.encrypt(keys.hostToViewer, keys.viewerToHost);
    return keys;
}

} // namespace kestrova::test

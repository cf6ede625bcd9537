#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/Hello.h"
#include "host/session/ConnectionStage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrova {

// What the host's server knows of one viewer connection.
struct ServerPeer {
    std::shared_ptr<MessageChannel> channel;
    std::shared_ptr<Connection> connection; // the channel's, for the link it runs over
    // The peer's numeric address for log lines, and the group it counts under for the limits per
    // source; absent when the connection could not tell at acceptance.
    std::optional<std::string> address;
    std::optional<std::string> source;
    // Counts up with every accepted connection: which untrusted one is the oldest.
    std::uint64_t order = 0;
    double opened = 0;
    ConnectionStage stage = ConnectionStage::newConnection;
    double lastHeard = 0;
    std::optional<Handshake::SessionKeys> keys;
    std::vector<std::uint8_t> viewerKey;
    Handshake::PublicKey viewerKeyBytes{}; // the same, as a fixed-size key
    bool hostKnowsViewer = false;
    std::optional<bool> viewerKnowsHost;
    std::optional<Hello> hello;
    // Kept by the pairing gate.
    int pairingID = 0;
    std::optional<PairingCode::Nonce> hostNonce;
    bool revealed = false;
    // For a cursor channel: the streaming peer whose session it belongs to.
    std::weak_ptr<ServerPeer> session;
    // For a streaming peer: the salts of every cursor channel opened on its session keys. The keys
    // live as long as the connection, so a salt seen again would bring back keys and nonces in use.
    std::set<Handshake::RealtimeSalt> acceptedSalts;

    bool isOpen() const { return !channel->isClosed(); }
    // Whether the host has let this connection past the opening: a streaming or parked viewer, or the
    // accepted cursor channel of the streaming one.
    bool isTrusted() const {
        return stage == ConnectionStage::streaming || stage == ConnectionStage::parked ||
               stage == ConnectionStage::realtime;
    }
    bool declares(ViewerFeatures feature) const { return hello && hello->features.contains(feature); }
    // The viewer's own name for log and status lines; a stand-in until it has given one.
    std::string name() const {
        if (hello && !hello->name.empty()) {
            return hello->name;
        }
        return "A viewer";
    }
};

} // namespace kestrova

#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/Hello.h"
#include "core/platform/MessageBytes.h"
#include "host/session/ConnectionStage.h"
#include "host/session/SendBacklog.h"
#include "os/dispatch/Clock.h"

#include <cstdint>
#include <functional>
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
    // The network has taken the pairBegin: a viewer answers it with its nonce within a round trip.
    bool pairBeginGone = false;
    // A pairing that follows an update waits for both: the network to take the update, and the delay
    // that lets the viewer restart with it.
    bool updateOnItsWay = false;
    bool pairingDelayOver = false;
    // For a cursor channel: the streaming peer whose session it belongs to.
    std::weak_ptr<ServerPeer> session;
    // For a streaming peer: the salts of every cursor channel opened on its session keys. The keys
    // live as long as the connection, so a salt seen again would bring back keys and nonces in use.
    std::set<Handshake::RealtimeSalt> acceptedSalts;
    // What waits for the network on this connection, and how much may wait before the viewer counts as
    // not reading; `behind` once a send found no room, and the connection is to be dropped.
    const Clock* clock = nullptr;
    std::shared_ptr<SendBacklog> backlog = std::make_shared<SendBacklog>();
    std::size_t backlogLimit = 0;
    bool behind = false;

    // Seconds the network gets to take a message once it is the oldest waiting, unless a send says
    // otherwise: this long, and as long again as the slowest link a viewer streams over takes for its
    // bytes. A viewer that reads takes a picture in a fraction of that.
    static constexpr double readPatience = 5.0;
    static constexpr double slowestLinkBytesPerSecond = 2'000'000;

    // Every message the host sends on this connection goes through here, so that what waits for the
    // network is known. A send that would take the backlog past its limit is not made: the connection is
    // `behind` and false is returned. A send on a closed channel does nothing.
    bool send(MessageBytes messages, std::function<void()> completion = {},
              std::optional<double> patience = std::nullopt);

    bool isOpen() const { return !channel->isClosed(); }
    // The viewer does not read: a send found no room, or the network took nothing for too long.
    bool isNotReading(double now) const { return behind || backlog->isStalled(now); }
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

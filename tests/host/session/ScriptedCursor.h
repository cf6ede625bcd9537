/*
 * Plays the viewer's end of a cursor channel over an in-memory connection, so that a test can
 * drive the host from outside. open() has to come first, since it makes the channel that
 * sendPing() and the test use. What the host sends back gathers in types and payloads for the test
 * to read.
 */
#pragma once

#include "core/channel/MessageChannel.h"
#include "core/crypto/CursorHello.h"
#include "core/crypto/Handshake.h"
#include "core/crypto/PairingCode.h"
#include "core/messages/MessageHeader.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/host/session/ServerHarness.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace kestrova::test {

// A viewer's cursor channel: a plain opening with the token and a salt, then sealed messages. The harness
// gives the clock, the queue, the server's listener and run().
template <typename Harness>
class BasicScriptedCursor {
public:
    BasicScriptedCursor(Harness& harness, const Handshake::SessionKeys& session)
        : harness_(harness), keys_(session) {}

    void open(std::uint32_t token, const Handshake::RealtimeSalt& salt) {
        auto [hostEnd, viewerEnd] = MemoryConnection::makePair();
        channel = MessageChannel::make(viewerEnd, harness_.clock);
        // The callbacks capture this object's address, so it must stay where it is, neither moved
        // nor copied, while the channel can still deliver.
        channel->onMessage = [this](MessageType type, std::vector<std::uint8_t> payload) {
            types.push_back(type);
            payloads.push_back(std::move(payload));
        };
        channel->onClose = [this](const MessageChannel::Error&) { closed = true; };
        channel->start(harness_.queue);
        harness_.listener().onNewConnection(hostEnd);
        harness_.run();
        channel->send(CursorHello{token, salt}.message());
        const Handshake::RealtimeKeys realtime = Handshake::realtimeKeys(keys_, salt);
        // Keys are set only after the hello has been sent, because the hello goes out plain and
        // carries the salt they are derived from.
        channel->encrypt(realtime.viewerToHost, realtime.hostToViewer);
        harness_.run();
    }

    void sendPing() {
        channel->send(makeMessage(MessageType::ping, {}));
        harness_.run();
    }

    std::shared_ptr<MessageChannel> channel;
    std::vector<MessageType> types;
    std::vector<std::vector<std::uint8_t>> payloads; // one for each of `types`
    bool closed = false;

private:
    Harness& harness_;
    Handshake::SessionKeys keys_;
};

using ScriptedCursor = BasicScriptedCursor<ServerHarness>;

inline Handshake::RealtimeSalt freshSalt() {
    const PairingCode::Nonce nonce = PairingCode::randomNonce();
    Handshake::RealtimeSalt salt{};
    // Only the first salt.size() bytes of the nonce are used, so a nonce must never be shorter
    // than a salt.
    std::copy_n(nonce.begin(), salt.size(), salt.begin());
    return salt;
}

} // namespace kestrova::test

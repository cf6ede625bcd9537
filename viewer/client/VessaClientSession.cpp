// The session on a ready main connection: handshake, trust and pairing.
#include "core/crypto/PairingCode.h"
#include "core/messages/ByteReader.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/PairingResult.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Log.h"
#include "viewer/client/ClientTexts.h"
#include "viewer/client/VessaClient.h"

#include <algorithm>

namespace kestrova {

namespace {

// Brings a fresh connection from plain messages to a trusted, encrypted session. beginHandshake()
// sends the viewer's keys, and handleMain() then lets each incoming message through only if the
// state collected so far allows it. secure() turns the host's answer into session keys and decides
// whether the host is already trusted. If not, pairBegin(), pairReveal() and pairResult() run in
// that order, each relying on what the one before stored: the commitment and viewer nonce, then
// the flag that a code was reached. Messages out of order or with bad contents throw ProtocolError
// to the caller of handleMain().
PairingCode::Nonce readNonce(ByteReader& reader) {
    const std::vector<std::uint8_t> bytes = reader.data(32);
    PairingCode::Nonce nonce{};
    std::copy(bytes.begin(), bytes.end(), nonce.begin());
    return nonce;
}

} // namespace

void VessaClient::beginHandshake(const std::shared_ptr<MessageChannel>& channel, const std::string& name) {
    ephemeral_ = X25519PrivateKey::generate(*env_.crypto);
    const Handshake::Offer offer{store_->publicKey(), ephemeral_->publicKey()};
    channel->send(makeMessage(MessageType::handshake, offer.encoded(false)));
    handshakeTimeout_.cancel();
    // The timer holds the client and the channel weakly. It acts only if this channel is still the
    // main one and no session keys exist after 5 seconds, so a timer left from a replaced
    // connection does nothing.
    handshakeTimeout_ = queue_.asyncAfter(
        handshakeTimeoutSeconds,
        [weak = weak_from_this(), weakChannel = std::weak_ptr<MessageChannel>(channel), name] {
            auto self = weak.lock();
            if (self && self->isMain(weakChannel.lock()) && !self->session_) {
                self->lost(ClientTexts::hostTooOld(name), tooOldRetry, ClientState::hostTooOld(name));
            }
        });
}

void VessaClient::handleMain(MessageType type, const std::vector<std::uint8_t>& payload,
                             const std::shared_ptr<MessageChannel>& channel) {
    switch (type) {
    case MessageType::ping:
        return;
    case MessageType::handshake:
        if (session_) {
            throw ProtocolError("second handshake");
        }
        secure(Handshake::Offer::decode(payload), channel);
        return;
    case MessageType::update:
        if (session_) {
            handle(type, payload);
        }
        return;
    case MessageType::pairBegin:
        // A commitment already held means pairing has begun; a second one must not replace the
        // value that pairReveal() checks against.
        if (!session_ || hostCommitment_) {
            throw ProtocolError("unexpected pairing");
        }
        pairBegin(payload);
        return;
    case MessageType::pairReveal:
        if (!session_ || !hostCommitment_ || !viewerNonce_) {
            throw ProtocolError("unexpected pairing");
        }
        pairReveal(payload);
        return;
    case MessageType::pairResult:
        pairResult(payload);
        return;
    default:
        // Until the host is trusted nothing but the above is taken from it.
        if (hostTrusted_) {
            handle(type, payload);
        }
        return;
    }
}

void VessaClient::secure(const Handshake::Offer& offer, const std::shared_ptr<MessageChannel>& channel) {
    if (!ephemeral_) {
        throw ProtocolError("unexpected handshake");
    }
    // This comes before any session state is set, so an abandoned switch leaves no keys or host
    // key behind from this offer.
    if (abandonSwitch(offer)) {
        return;
    }
    const Handshake::SessionKeys keys = Handshake::viewerKeys(
        X25519PrivateKey(store_->identity(), *env_.crypto), *ephemeral_, offer, *env_.crypto);
    handshakeTimeout_.cancel();
    session_ = keys;
    hostKey_.assign(offer.staticKey.begin(), offer.staticKey.end());
    channel->encrypt(keys.viewerToHost, keys.hostToViewer);
    const bool known = store_->contains(hostKey_);
    // Trust needs both ends to remember each other. If the viewer has the host's key but the
    // host's offer lacks knowsPeer, the host stays untrusted until pairing succeeds, although the
    // reply below still carries 1.
    hostTrusted_ = known && (offer.flags & Handshake::knowsPeer) != 0;
    channel->maxLengthByType[MessageType::update] = Vessa::maxUpdateSize;
    if (hostTrusted_) {
        channel->maxLength = Vessa::maxMessageSize;
    }
    // Both messages must follow encrypt(), so that they go out under the new keys.
    channel->send(
        makeMessage(MessageType::handshake, std::vector<std::uint8_t>{std::uint8_t(known ? 1 : 0)}));
    channel->send(makeMessage(MessageType::hello, hello_.encoded()));
    Log::line(ClientTexts::encrypted(Log::peerText(hostName_),
                                     PairingCode::fingerprint(hostKey_, *env_.crypto), hostTrusted_));
}

void VessaClient::pairBegin(const std::vector<std::uint8_t>& payload) {
    ByteReader reader(payload);
    const PairingCode::Nonce commitment = readNonce(reader);
    const std::string name = reader.string();
    hostCommitment_ = commitment;
    if (!name.empty()) {
        hostName_ = name;
    }
    // The viewer's nonce is made only once the host's commitment is in, so the host cannot choose
    // its own nonce to suit it.
    viewerNonce_ = PairingCode::randomNonce(*env_.crypto);
    main_->send(makeMessage(MessageType::pairNonce, *viewerNonce_));
    progress(ClientTexts::pairingWith(hostName_));
    goodbye_.reset();
    report(ClientState::pairing(hostName_));
}

void VessaClient::pairReveal(const std::vector<std::uint8_t>& payload) {
    ByteReader reader(payload);
    const PairingCode::Nonce hostNonce = readNonce(reader);
    if (PairingCode::commitment(hostNonce, session_->transcript, *env_.crypto) != *hostCommitment_) {
        throw ProtocolError("the host's pairing nonce doesn't match its commitment");
    }
    pairingCodeShown_ = true;
    Log::line(ClientTexts::showingCode(Log::peerText(hostName_)));
    // The code itself is never logged: whoever reads the log must not be able to pair.
    const std::string code = PairingCode::code(session_->transcript, *viewerNonce_, hostNonce, *env_.crypto);
    if (auto target = delegate()) {
        target->clientPairing(code, hostName_);
    }
}

void VessaClient::pairResult(const std::vector<std::uint8_t>& payload) {
    const PairingResult result = PairingResult::decode(payload);
    switch (result.outcome) {
    case PairingResult::Outcome::accepted:
        if (!pairingCodeShown_) {
            throw ProtocolError("pairing accepted without a code");
        }
        // Storing the key is what lets secure() recognise this host on a later connection.
        store_->add(hostKey_, hostName_);
        hostTrusted_ = true;
        main_->maxLength = Vessa::maxMessageSize;
        progress(ClientTexts::pairedWith(hostName_));
        report(ClientState::paired(hostName_));
        return;
    case PairingResult::Outcome::busy:
        lost(result.message, busyRetry, ClientState::refused(hostName_, result.message));
        return;
    case PairingResult::Outcome::declined:
        break;
    }
    // A refusal waits 60 seconds before the next attempt, a busy host only 5.
    lost(result.message, declinedRetry, ClientState::refused(hostName_, result.message));
}

} // namespace kestrova

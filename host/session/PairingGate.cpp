#include "host/session/PairingGate.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "host/session/HostName.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::shared_ptr<PairingGate> PairingGate::make(Queue& queue, Environment environment) {
    if (!environment.store || !environment.computerName || !environment.clock || !environment.crypto) {
        programmingError("PairingGate made without its store or environment");
    }
    return std::shared_ptr<PairingGate>(new PairingGate(queue, std::move(environment)));
}

PairingGate::PairingGate(Queue& queue, Environment environment)
    : queue_(queue), env_(std::move(environment)) {}

void PairingGate::begin(PeerPtr peer) {
    if (!peer->keys) {
        return;
    }
    const double time = env_.clock->now();
    forgetExpired(time);
    if (declined_.contains(peer->viewerKeyBytes) ||
        (peer->source && declinedSources_.contains(*peer->source))) {
        refuse(*peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
        return;
    }
    if (pairing_ && pairing_ != peer && pairing_->isOpen()) {
        refuse(*peer, PairingResult::Outcome::busy,
               pairing_->name() + " is pairing with " + computerName() + " right now.");
        return;
    }
    if (isCutOffBarred(*peer, time) || !mayAsk(time)) {
        refuse(*peer, PairingResult::Outcome::busy,
               computerName() + " was asked to pair too often; try again in a minute.");
        return;
    }
    Crypto& crypto = *env_.crypto;
    // A start costs the peer one connection, so the line is held back per address.
    if (const auto leftOut = pairingLines_.allow("source " + peer->source.value_or("unknown"), time)) {
        Log::line(LineThrottle::withLeftOut(Log::peerText(peer->name()) + " (key " +
                                                PairingCode::fingerprint(peer->viewerKey, crypto) +
                                                ") wants to pair",
                                            *leftOut));
    }
    peer->pairingID = ++nextPairingID_;
    peer->stage = ConnectionStage::pairing;
    pairing_ = peer;
    pairingSince_ = time;
    peer->hostNonce = PairingCode::randomNonce(crypto);
    ByteWriter writer;
    writer.bytes(PairingCode::commitment(*peer->hostNonce, peer->keys->transcript, crypto));
    writer.string(computerName());
    peer->send(makeMessage(MessageType::pairBegin, writer.data));
}

void PairingGate::beginAfterUpdate(PeerPtr peer) {
    queue_.asyncAfter(delayAfterUpdate,
                      [weakSelf = weak_from_this(), weakPeer = std::weak_ptr<ServerPeer>(peer)] {
                          auto self = weakSelf.lock();
                          auto held = weakPeer.lock();
                          if (self && held && held->stage == ConnectionStage::secured && held->isOpen()) {
                              self->begin(held);
                          }
                      });
}

PairingGate::Request PairingGate::nonceArrived(const std::vector<std::uint8_t>& payload, ServerPeer& peer) {
    if (!peer.keys || !peer.hostNonce || peer.revealed) {
        throw ProtocolError("unexpected pairing nonce");
    }
    ByteReader reader(payload);
    const std::vector<std::uint8_t> bytes = reader.data(Handshake::nonceSize);
    PairingCode::Nonce viewerNonce{};
    std::copy(bytes.begin(), bytes.end(), viewerNonce.begin());
    peer.revealed = true;
    peer.send(makeMessage(MessageType::pairReveal, *peer.hostNonce));
    const std::string code =
        PairingCode::code(peer.keys->transcript, viewerNonce, *peer.hostNonce, *env_.crypto);
    requests_.push_back(env_.clock->now());
    return Request{peer.pairingID, peer.name(), code};
}

PairingGate::PeerPtr PairingGate::overdue(double now) const {
    if (pairing_ && pairing_->isOpen() && now - pairingSince_ > answerLimitSeconds) {
        return pairing_;
    }
    return nullptr;
}

PairingGate::PeerPtr PairingGate::withoutNonce(double now) const {
    if (pairing_ && pairing_->isOpen() && !pairing_->revealed && now - pairingSince_ > nonceLimitSeconds) {
        return pairing_;
    }
    return nullptr;
}

PairingGate::PeerPtr PairingGate::take(int id) {
    if (!pairing_ || pairing_->pairingID != id || !pairing_->isOpen()) {
        return nullptr;
    }
    return std::exchange(pairing_, nullptr);
}

void PairingGate::accept(ServerPeer& peer) {
    const std::string name = peer.name();
    env_.store->add(peer.viewerKey, name);
    Log::line("Paired with " + Log::peerText(name) + " (key " +
              PairingCode::fingerprint(peer.viewerKey, *env_.crypto) + ")");
    const PairingResult result{PairingResult::Outcome::accepted, "Paired with " + computerName()};
    peer.send(makeMessage(MessageType::pairResult, result.encoded()));
}

void PairingGate::decline(ServerPeer& peer) {
    bar(peer, env_.clock->now());
    Log::line("Pairing with " + Log::peerText(peer.name()) + " declined");
    refuse(peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
}

std::optional<int> PairingGate::release(const PeerPtr& peer, bool brokeProtocol) {
    if (!pairing_ || peer != pairing_) {
        return std::nullopt;
    }
    pairing_ = nullptr;
    const double time = env_.clock->now();
    if (brokeProtocol) {
        bar(*peer, time);
    } else if (!peer->revealed) {
        countCutOff(*peer, time);
    }
    return peer->pairingID;
}

void PairingGate::bar(const ServerPeer& peer, double time) {
    declined_[peer.viewerKeyBytes] = time;
    if (peer.source) {
        declinedSources_[*peer.source] = time;
    }
}

void PairingGate::countCutOff(const ServerPeer& peer, double time) {
    if (!peer.source) {
        return;
    }
    forgetExpired(time);
    if (!cutOffSources_.contains(*peer.source) && cutOffSources_.size() >= cutOffSourcesKept) {
        cutOffSources_.erase(std::ranges::min_element(
            cutOffSources_, [](const auto& a, const auto& b) { return a.second.last < b.second.last; }));
    }
    CutOffs& cutOffs = cutOffSources_[*peer.source];
    ++cutOffs.count;
    cutOffs.last = time;
}

bool PairingGate::isCutOffBarred(const ServerPeer& peer, double time) const {
    if (!peer.source) {
        return false;
    }
    const auto found = cutOffSources_.find(*peer.source);
    if (found == cutOffSources_.end() || found->second.count < 2) {
        return false;
    }
    // The second cut-off bars for cutOffBarSeconds, each further one for twice as long as the one before,
    // never for longer than the count is kept.
    const int doublings = std::min(found->second.count - 2, 16);
    const double bar = std::min(std::ldexp(cutOffBarSeconds, doublings), cutOffMemorySeconds);
    return time - found->second.last < bar;
}

void PairingGate::forgetExpired(double time) {
    std::erase_if(declined_, [time](const auto& entry) { return time - entry.second >= declineBarSeconds; });
    std::erase_if(declinedSources_,
                  [time](const auto& entry) { return time - entry.second >= declineBarSeconds; });
    std::erase_if(cutOffSources_,
                  [time](const auto& entry) { return time - entry.second.last >= cutOffMemorySeconds; });
}

bool PairingGate::mayAsk(double time) {
    while (!requests_.empty() && time - requests_.front() >= 60.0) {
        requests_.pop_front();
    }
    return requests_.size() < requestsPerMinute;
}

void PairingGate::refuse(ServerPeer& peer, PairingResult::Outcome outcome, const std::string& message) {
    const PairingResult result{outcome, message};
    peer.send(makeMessage(MessageType::pairResult, result.encoded()),
              [channel = std::weak_ptr<MessageChannel>(peer.channel)] {
                  if (auto open = channel.lock()) {
                      open->close();
                  }
              });
}

std::string PairingGate::computerName() const {
    return hostName(*env_.computerName);
}

} // namespace kestrova

/*
 * Decides which viewer may ask to be paired and carries that pairing through its messages. begin()
 * turns a peer away or makes it the current pairing and sends a commitment to the host's nonce;
 * nonceArrived() answers the viewer's nonce by revealing the host's and returns the code to show.
 * take() then claims the pairing by its number for accept() or decline(), while release() handles
 * one that ended otherwise. Declines, cut-offs and recent requests are remembered with their
 * times, and begin() consults them before it lets another pairing start.
 */
#include "host/session/PairingGate.h"

#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "host/session/HostName.h"
#include "host/session/MakeRoom.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

// The gate has to be owned by a shared_ptr, because beginAfterUpdate() takes a weak reference to
// it through weak_from_this().
std::shared_ptr<PairingGate> PairingGate::make(Queue& queue, Environment environment) {
    if (!environment.store || !environment.computerName || !environment.clock || !environment.crypto) {
        programmingError("PairingGate made without its store or environment");
    }
    return std::shared_ptr<PairingGate>(new PairingGate(queue, std::move(environment)));
}

PairingGate::PairingGate(Queue& queue, Environment environment)
    : queue_(queue), env_(std::move(environment)) {}

void PairingGate::begin(PeerPtr peer) {
    // The commitment below covers the handshake's transcript, so a peer without session keys
    // cannot start.
    if (!peer->keys) {
        return;
    }
    const double time = env_.clock->now();
    forgetExpired(time);
    // Either match is enough: the same key from another address, or another key from the same
    // address, is still refused.
    if (declined_.contains(peer->viewerKeyBytes) ||
        (peer->source && declinedSources_.contains(*peer->source))) {
        refuse(*peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
        return;
    }
    // Only a pairing that may still put its question holds the others back: one whose nonce has come, or
    // whose pairBegin is still on its way.
    const bool holding = pairing_ && pairing_ != peer && pairing_->isOpen();
    if (holding && (pairing_->revealed || !pairing_->pairBeginGone)) {
        refuse(*peer, PairingResult::Outcome::busy,
               pairing_->name() + " is pairing with " + computerName() + " right now.");
        return;
    }
    // The longer of the two waits counts, so the time told to the viewer covers both limits.
    if (const double wait = std::max(cutOffWait(*peer, time), requestWait(time)); wait > 0) {
        refuse(*peer, PairingResult::Outcome::busy,
               computerName() + " was asked to pair too often; try again in " + waitText(wait) + ".");
        return;
    }
    if (holding) {
        // Its close comes back through release(), which counts it as a pairing that lapsed.
        pairing_->channel->close();
    }
    Crypto& crypto = *env_.crypto;
    // A start costs the peer one connection, so the line is held back per address.
    if (const auto leftOut = pairingLines_.allow("source " + peer->source.value_or("unknown"), time)) {
        Log::line(LineThrottle::withLeftOut(Log::peerText(peer->name()) + " (key " +
                                                PairingCode::fingerprint(peer->viewerKey, crypto) +
                                                ") wants to pair",
                                            *leftOut));
    }
    // A fresh number for each pairing lets take() ignore an answer that belongs to an earlier one.
    peer->pairingID = ++nextPairingID_;
    peer->stage = ConnectionStage::pairing;
    pairing_ = peer;
    pairingSince_ = time;
    // Only a commitment goes out now. The viewer has to send its nonce before it sees this one,
    // and the host can no longer change its own, so neither side can steer the code by choosing
    // last.
    peer->hostNonce = PairingCode::randomNonce(crypto);
    ByteWriter writer;
    writer.bytes(PairingCode::commitment(*peer->hostNonce, peer->keys->transcript, crypto));
    writer.string(computerName());
    peer->send(makeMessage(MessageType::pairBegin, writer.data),
               [weakPeer = std::weak_ptr<ServerPeer>(peer)] {
                   // The callback holds the peer weakly, so a message still waiting to be sent
                   // does not keep it alive.
                   if (const auto held = weakPeer.lock()) {
                       held->pairBeginGone = true;
                   }
               });
}

// Neither the nonce limit nor the one pairing may run while the update still waits for the network
// ahead of the pairBegin: over a slow link that takes longer than the delay.
void PairingGate::beginAfterUpdate(PeerPtr peer) {
    // Gate and peer are both held weakly; if either is gone when the delay ends, nothing happens.
    queue_.asyncAfter(delayAfterUpdate,
                      [weakSelf = weak_from_this(), weakPeer = std::weak_ptr<ServerPeer>(peer)] {
                          auto self = weakSelf.lock();
                          auto held = weakPeer.lock();
                          if (!self || !held) {
                              return;
                          }
                          held->pairingDelayOver = true;
                          self->beginWhenDue(held);
                      });
}

void PairingGate::updateGone(PeerPtr peer) {
    peer->updateOnItsWay = false;
    beginWhenDue(peer);
}

// Called when the delay ends and when the update has gone; whichever comes second passes the
// checks. Once begin() has moved the stage on to pairing, a further call does nothing.
void PairingGate::beginWhenDue(PeerPtr peer) {
    if (peer->pairingDelayOver && !peer->updateOnItsWay && peer->stage == ConnectionStage::secured &&
        peer->isOpen()) {
        begin(peer);
    }
}

PairingGate::Request PairingGate::nonceArrived(const std::vector<std::uint8_t>& payload, ServerPeer& peer) {
    // A nonce counts only after begin() has made the host's nonce, and only once; a second one
    // would otherwise produce another code and another question.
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
    // The question starts now: release() measures from here how long it stood, and requestWait()
    // counts it towards the limit per minute.
    askedSince_ = env_.clock->now();
    requests_.push_back(askedSince_);
    return Request{peer.pairingID, peer.name(), code};
}

PairingGate::PeerPtr PairingGate::overdue(double now) const {
    // Measured from begin(), not from the question, so time spent waiting for the nonce counts
    // too.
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
    // Clearing pairing_ means a later release() of this peer returns nothing and does not count it
    // as cut off.
    return std::exchange(pairing_, nullptr);
}

void PairingGate::accept(ServerPeer& peer) {
    const std::string name = peer.name();
    // The key is stored before the viewer hears that it was accepted.
    env_.store->add(peer.viewerKey, name);
    Log::line("Paired with " + Log::peerText(name) + " (key " +
              PairingCode::fingerprint(peer.viewerKey, *env_.crypto) + ")");
    const PairingResult result{PairingResult::Outcome::accepted, "Paired with " + computerName()};
    peer.send(makeMessage(MessageType::pairResult, result.encoded()));
}

void PairingGate::decline(ServerPeer& peer) {
    // Barred before the refusal is sent, so a prompt reconnection already meets the bar.
    bar(peer, env_.clock->now());
    Log::line("Pairing with " + Log::peerText(peer.name()) + " declined");
    refuse(peer, PairingResult::Outcome::declined, "Pairing was declined on " + computerName() + ".");
}

// Returns the pairing's number if this peer was the current one, and nothing otherwise. A breach
// of protocol is barred like a decline; a pairing that ended before its nonce came, or soon after
// its question was put, counts as a cut-off. One whose question stood for withdrawnQuestionSeconds
// or longer has no penalty.
std::optional<int> PairingGate::release(const PeerPtr& peer, bool brokeProtocol) {
    if (!pairing_ || peer != pairing_) {
        return std::nullopt;
    }
    pairing_ = nullptr;
    const double time = env_.clock->now();
    if (brokeProtocol) {
        bar(*peer, time);
    } else if (!peer->revealed || time - askedSince_ < withdrawnQuestionSeconds) {
        countCutOff(*peer, time);
    }
    return peer->pairingID;
}

void PairingGate::bar(const ServerPeer& peer, double time) {
    // Barring again overwrites the time, so the bar starts anew.
    declined_[peer.viewerKeyBytes] = time;
    if (peer.source) {
        declinedSources_[*peer.source] = time;
    }
}

void PairingGate::countCutOff(const ServerPeer& peer, double time) {
    if (!peer.source) {
        return;
    }
    // Expired records go first, so that a live one is pushed out only when the table is really
    // full, and an old count does not carry on.
    forgetExpired(time);
    makeRoomFor(cutOffSources_, *peer.source, cutOffSourcesKept, [](const CutOffs& c) { return c.last; });
    CutOffs& cutOffs = cutOffSources_[*peer.source];
    ++cutOffs.count;
    cutOffs.last = time;
}

double PairingGate::cutOffWait(const ServerPeer& peer, double time) const {
    if (!peer.source) {
        return 0;
    }
    const auto found = cutOffSources_.find(*peer.source);
    // A first cut-off is free, as a connection may simply have dropped.
    if (found == cutOffSources_.end() || found->second.count < 2) {
        return 0;
    }
    // The second cut-off bars for cutOffBarSeconds, each further one for twice as long as the one before,
    // never for longer than the count is kept.
    const int doublings = std::min(found->second.count - 2, 16);
    // A count of 2 gives no doublings and the plain bar, 3 gives twice that and 4 four times, up
    // to cutOffMemorySeconds.
    const double bar = std::min(std::ldexp(cutOffBarSeconds, doublings), cutOffMemorySeconds);
    // The bar runs from the latest cut-off; once it has passed the difference is negative and
    // becomes 0.
    return std::max(0.0, bar - (time - found->second.last));
}

void PairingGate::forgetExpired(double time) {
    std::erase_if(declined_, [time](const auto& entry) { return time - entry.second >= declineBarSeconds; });
    std::erase_if(declinedSources_,
                  [time](const auto& entry) { return time - entry.second >= declineBarSeconds; });
    std::erase_if(cutOffSources_,
                  [time](const auto& entry) { return time - entry.second.last >= cutOffMemorySeconds; });
}

double PairingGate::requestWait(double time) {
    // Requests are appended in time order, so the expired ones are all at the front.
    while (!requests_.empty() && time - requests_.front() >= 60.0) {
        requests_.pop_front();
    }
    if (requests_.size() < requestsPerMinute) {
        return 0;
    }
    // Room appears when the request that is requestsPerMinute places from the end turns a minute
    // old. If it was made 45 seconds ago, the wait is 15 seconds.
    return 60.0 - (time - requests_[requests_.size() - requestsPerMinute]);
}

// Bars run up to ten minutes: the viewer is told the whole minutes it has to wait, rounded up.
std::string PairingGate::waitText(double seconds) {
    // 60 seconds gives "a minute", while 61 rounds up to "2 minutes".
    const auto minutes = static_cast<long>(std::ceil(seconds / 60.0));
    if (minutes <= 1) {
        return "a minute";
    }
    return std::to_string(minutes) + " minutes";
}

// The connection closes from the send's callback, not right after the call, so that the viewer can
// still get the reason. The channel is held weakly and may be gone by then.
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

// What streams once the host is trusted: configurations, frames, pointer, sound, updates, goodbyes; the
// cursor channel, acknowledgements, statistics and the colour-profile offer.
#include "core/crypto/CursorHello.h"
#include "core/messages/AudioFormat.h"
#include "core/messages/AudioVolume.h"
#include "core/messages/ByteReader.h"
#include "core/messages/ByteWriter.h"
#include "core/messages/ColourProfileMessage.h"
#include "core/messages/CursorImage.h"
#include "core/messages/CursorState.h"
#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/messages/ViewerStats.h"
#include "core/platform/Log.h"
#include "viewer/client/ClientTexts.h"
#include "viewer/client/VessaClient.h"
#include "viewer/decoding/FrameDecoder.h"
#include "viewer/decoding/TileGrid.h"

#include <algorithm>

namespace kestrova {

// Turns each streaming message into a decoded value for the delegate and keeps count of what the
// renderer still owes. Messages of both channels enter through handle(), and a configuration must
// come first, because it sets the picture size that decoding, buffer pools and back-pressure work
// with. Each decoded frame is entered in undrawn_ and leaves it when acknowledge() reports it
// drawn; too many waiting pause both channels, and enough drawn resume them. A goodbye clears the
// configuration and closes the cursor channel, while the main channel stays for the next stream.
// All of this state belongs to the client's queue, so calls from other threads are posted there
// first.
void VessaClient::handle(MessageType type, const std::vector<std::uint8_t>& payload) {
    try {
        handleStreaming(type, payload);
    } catch (const std::exception& error) {
        lost(ClientTexts::badData(error.what()), shortRetry, std::nullopt);
    }
}

void VessaClient::handleStreaming(MessageType type, const std::vector<std::uint8_t>& payload) {
    const auto target = delegate();
    switch (type) {
    case MessageType::config:
        streamConfigured(StreamConfig::decode(payload));
        return;
    case MessageType::frame:
        if (!config_) {
            throw ProtocolError("frame before config");
        }
        decoded(payload, false);
        return;
    case MessageType::refine:
        if (!config_) {
            throw ProtocolError("refine before config");
        }
        decoded(payload, true);
        return;
    case MessageType::cursor:
        // Without a delegate the payload isn't even decoded, so malformed data in such a message
        // goes unnoticed; configurations, frames and goodbyes are processed either way.
        if (target) {
            target->clientReceivedCursor(CursorState::decode(payload));
        }
        return;
    case MessageType::cursorImage:
        if (target) {
            target->clientReceived(CursorImage::decode(payload));
        }
        return;
    case MessageType::audioFormat:
        if (target) {
            target->clientReceivedAudioFormat(AudioFormat::decode(payload));
        }
        return;
    case MessageType::audioVolume:
        if (target) {
            target->clientReceivedVolume(AudioVolume::decode(payload));
        }
        return;
    case MessageType::audio:
        if (target) {
            target->clientReceivedAudio(payload);
        }
        return;
    case MessageType::update: {
        ByteReader reader(payload);
        const std::uint32_t build = reader.u32();
        // The build number comes first and everything after it is the archive, so the reader's
        // offset marks where the archive starts.
        std::vector<std::uint8_t> zip(payload.begin() + static_cast<std::ptrdiff_t>(reader.offset()),
                                      payload.end());
        if (target) {
            target->clientReceivedUpdate(build, std::move(zip));
        }
        return;
    }
    case MessageType::goodbye:
        goodbyeArrived(Goodbye::decode(payload).reason);
        return;
    default:
        return;
    }
}

void VessaClient::streamConfigured(const StreamConfig& config) {
    // The comparison needs the old configuration, so it comes before the assignment; emptyPools()
    // needs the new one, so it comes after. After a goodbye there is no old one, and even an
    // unchanged size counts as new.
    const bool newSize = !config_ || config_->width != config.width || config_->height != config.height;
    config_ = config;
    if (newSize) {
        emptyPools();
    }
    restartStatistics();
    Log::line(ClientTexts::streaming(config.width, config.height, Log::peerText(hostName_)));
    goodbye_.reset();
    if (auto target = delegate()) {
        target->clientConnected(config, hostName_);
    }
    report(ClientState::streaming(hostName_, link()));
    openCursorChannel(config.token);
    watchForFasterLink();
    // This works only once config_ is set. It also delivers a profile that was set before the
    // stream began.
    sendColourProfile();
}

void VessaClient::decoded(const std::vector<std::uint8_t>& payload, bool exact) {
    const double began = now();
    DecodedFrame frame = FrameDecoder::decodeTiles(payload, exact ? TileFormat::bgra : TileFormat::bc7,
                                                   *config_, exact ? *exactPool_ : *pool_, *env_.parallel);
    // Only decoding is timed, not the delegate's work. Refines add to the time and the bytes but
    // not to the frame count. A payload that fails to decode throws before it is counted at all.
    statDecode_ += now() - began;
    statBytes_ += static_cast<std::int64_t>(payload.size());
    if (!exact) {
        ++statFrames_;
    }
    auto target = delegate();
    // With nobody to draw the frame, no acknowledgement would ever take it off undrawn_, so its
    // buffer goes straight back to the pool and it isn't entered.
    if (!target) {
        (exact ? exactPool_ : pool_)->give(std::move(frame.buffer));
        return;
    }
    // What the frame holds while it waits, which for a frame is the whole grid however few its tiles.
    const std::size_t bytes = frame.buffer->capacity();
    // The entry is made before the hand-over, and the capacity is read before the frame is moved
    // away, since the buffer goes with it.
    undrawn_.emplace_back(frame.id, bytes);
    undrawnBytes_ += bytes;
    target->clientReceived(std::move(frame));
    if (tooMuchUndrawn()) {
        holdReading();
    }
}

void VessaClient::emptyPools() {
    if (!config_) {
        pool_->empty(BufferPool::keepNone);
        exactPool_->empty(BufferPool::keepNone);
        return;
    }
    // Buffers of another size would fill the idle slots with buffers no frame of this stream fits.
    pool_->empty(static_cast<std::size_t>(TileGrid::of(*config_).total()) *
                 static_cast<std::size_t>(TileFormat::bc7.bytes));
    exactPool_->empty(0);
}

// MARK: Back-pressure

bool VessaClient::tooMuchUndrawn() const {
    // Three waiting frames are still allowed; the fourth holds reading.
    if (undrawn_.size() > maxUndrawnFrames) {
        return true;
    }
    // Without a configuration there is no picture size to measure bytes against, so only the frame
    // count limits.
    if (!config_) {
        return false;
    }
    const std::size_t picture = static_cast<std::size_t>(TileGrid::of(*config_).total()) *
                                static_cast<std::size_t>(TileFormat::bgra.bytes);
    // For a grid of 1,000 tiles the limit is the size of 2,000 exact tiles. Reaching it is
    // allowed, passing it is not.
    return undrawnBytes_ > maxUndrawnPictures * picture;
}

// May be called again while reading is already held, as messages already on their way can still
// add frames; each call moves lastHeld_ forward.
void VessaClient::holdReading() {
    readingHeld_ = true;
    heldSinceGiveBack_ = true;
    lastHeld_ = now();
    for (const auto& channel : {main_, cursor_}) {
        if (channel) {
            channel->pauseReading();
        }
    }
}

void VessaClient::releaseReading() {
    // drawn() calls this after every acknowledgement within the limits, so the exchange makes all
    // but the first call after a hold do nothing.
    if (!std::exchange(readingHeld_, false)) {
        return;
    }
    // The silence while held was the viewer's own; the host's pings wait in the network.
    lastHeardFromHost_ = std::max(lastHeardFromHost_, now());
    for (const auto& channel : {main_, cursor_}) {
        if (channel) {
            channel->resumeReading();
        }
    }
}

void VessaClient::drawn(const std::vector<std::uint32_t>& ids) {
    for (const std::uint32_t id : ids) {
        const auto entry = std::ranges::find(undrawn_, id, &std::pair<std::uint32_t, std::size_t>::first);
        // Ids no longer listed are skipped. Acknowledgements that arrive after forgetUndrawn()
        // therefore cannot push undrawnBytes_ below zero, which would wrap around as it is
        // unsigned.
        if (entry != undrawn_.end()) {
            undrawnBytes_ -= entry->second;
            undrawn_.erase(entry);
        }
    }
    // Reading resumes as soon as both limits are met again: with four small frames waiting, one
    // drawn leaves three, and that is enough.
    if (!tooMuchUndrawn()) {
        releaseReading();
    }
}

void VessaClient::forgetUndrawn() {
    undrawn_.clear();
    undrawnBytes_ = 0;
    releaseReading();
}

void VessaClient::goodbyeArrived(Goodbye::Reason reason) {
    Log::line(ClientTexts::stoppedPicture(Log::peerText(hostName_), reasonName(reason)));
    goodbye_ = reason;
    // From here a frame or refine is a protocol error until the next configuration arrives.
    config_.reset();
    forgetUndrawn();
    // cursor_ is emptied before the close, so callbacks of the closing channel no longer pass the
    // isCursor check and are ignored.
    if (const auto channel = std::exchange(cursor_, nullptr)) {
        channel->close();
    }
    stopFasterLinkBrowser();
    restartStatistics();
    report(ClientState::stopped(hostName_, reason));
}

// MARK: The cursor channel

void VessaClient::openCursorChannel(std::uint32_t token) {
    if (!main_ || !session_) {
        return;
    }
    const PairingCode::Nonce nonce = PairingCode::randomNonce(*env_.crypto);
    Handshake::RealtimeSalt salt{};
    // The salt is the leading part of a random nonce, cut to the salt's size. A new one for each
    // cursor channel gives each its own keys from the same session.
    std::copy_n(nonce.begin(), salt.size(), salt.begin());
    const Handshake::RealtimeKeys keys = Handshake::realtimeKeys(*session_, salt, *env_.crypto);

    NetworkTarget target = mainTarget_;
    if (mainConnection_) {
        // The address the main connection really reached is preferred to the one it was asked for,
        // so that the cursor channel goes to the same machine; the same interface is asked for as
        // well.
        if (auto remote = mainConnection_->remoteEndpoint()) {
            target = *remote;
        }
    }
    const std::optional<std::string> interfaceName =
        interface_ ? std::optional(interface_->name) : std::nullopt;
    auto connection = env_.makeConnection(target, MessageChannel::tcpParameters(interfaceName));
    auto channel = MessageChannel::make(std::move(connection), *env_.clock, *env_.crypto);
    channel->maxLength = Vessa::maxMessageSize;
    // holdReading() could pause only the channels that existed then, so one opened during a hold
    // has to start paused. releaseReading() resumes it through cursor_.
    if (readingHeld_) {
        channel->pauseReading();
    }
    // The channel it replaces is closed whatever it is in the middle of.
    if (const auto previous = std::exchange(cursor_, channel)) {
        previous->close();
    }

    const std::weak_ptr<VessaClient> weak = weak_from_this();
    const std::weak_ptr<MessageChannel> weakChannel = channel;
    // The callbacks are stored in the channel itself, so they hold it weakly; a strong pointer
    // would keep it alive in a cycle. The comparison also silences a channel that has been
    // replaced.
    const auto isCursor = [weakChannel](const VessaClient& self) {
        const auto held = weakChannel.lock();
        return held && held == self.cursor_;
    };
    channel->onMessage = [weak, isCursor](MessageType type, std::vector<std::uint8_t> payload) {
        auto self = weak.lock();
        if (self && isCursor(*self)) {
            self->handle(type, payload);
        }
    };
    channel->onClose = [weak, isCursor](const MessageChannel::Error&) {
        auto self = weak.lock();
        if (self && isCursor(*self)) {
            // Losing the cursor channel doesn't end the session: the main channel carries on.
            self->cursor_.reset();
        }
    };
    // Sealing goes on in the task that sees the connection ready, before anything can be read from it:
    // no plain message from the other end is ever taken on this channel.
    channel->start(queue_, [weak, isCursor, token, salt, keys] {
        auto self = weak.lock();
        if (!self || !isCursor(*self)) {
            return;
        }
        MessageChannel& cursor = *self->cursor_;
        // The hello goes out before encryption starts, because it carries the salt the host needs
        // to derive the same keys. The ping is the first message under them.
        cursor.send(CursorHello{token, salt}.message());
        cursor.encrypt(keys.viewerToHost, keys.hostToViewer);
        cursor.send(makeMessage(MessageType::ping, {}));
    });
}

// MARK: Acknowledgements, statistics, colour profile

void VessaClient::acknowledge(std::vector<std::uint32_t> ids) {
    if (ids.empty()) {
        return;
    }
    queue_.async([weak = weak_from_this(), ids = std::move(ids)] {
        auto self = weak.lock();
        if (!self || !self->main_) {
            return;
        }
        self->drawn(ids);
        // One buffer collects a complete ack message for each id, so a draw that took three frames
        // costs one send. The reserved size is only a hint.
        std::vector<std::uint8_t> messages;
        messages.reserve(ids.size() * 12);
        for (const std::uint32_t id : ids) {
            ByteWriter writer;
            writer.u32(id);
            const std::vector<std::uint8_t> message = makeMessage(MessageType::ack, writer.data);
            messages.insert(messages.end(), message.begin(), message.end());
        }
        self->main_->send(std::move(messages));
    });
}

void VessaClient::reportStatistics() {
    if (!main_ || !session_ || !config_) {
        return;
    }
    const double elapsed = now() - statSince_;
    // Returning early leaves the counters running. A call after 1.9 seconds sends nothing, and one
    // at 2.1 reports all 2.1 seconds, so 126 frames still work out as 60 a second.
    if (elapsed < statisticsInterval) {
        return;
    }
    ViewerStats stats;
    stats.seconds = static_cast<float>(elapsed);
    stats.frames = statFrames_;
    stats.bytes = statBytes_;
    stats.decryptSeconds = static_cast<float>(main_->takeOpenTime());
    stats.decodeSeconds = static_cast<float>(statDecode_);
    main_->send(makeMessage(MessageType::viewerStats, stats.encoded()));
    if (auto target = delegate()) {
        target->clientStats(stats);
    }
    restartStatistics();
}

void VessaClient::setColourProfile(std::optional<std::vector<std::uint8_t>> profile) {
    queue_.async([weak = weak_from_this(), profile = std::move(profile)] {
        auto self = weak.lock();
        if (!self || !self->hello_.features.contains(ViewerFeatures::colourProfile) ||
            self->colourProfile_ == profile) {
            return;
        }
        self->colourProfile_ = profile;
        self->colourProfileSent_ = false;
        self->sendColourProfile();
    });
}

void VessaClient::sendColourProfile() {
    if (!config_ || !main_ || colourProfileSent_ || !colourProfile_) {
        return;
    }
    try {
        // Decoded only as a check, with the result dropped. A profile that fails is not sent and
        // stays marked unsent, so the next configuration checks it again.
        ColourProfileMessage::decode(*colourProfile_);
    } catch (const std::exception&) {
        return;
    }
    colourProfileSent_ = true;
    main_->send(ColourProfileMessage::message(*colourProfile_));
}

} // namespace kestrova

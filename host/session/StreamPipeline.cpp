#include "host/session/StreamPipeline.h"

#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Format.h"
#include "core/platform/Log.h"
#include "core/platform/MessageBytes.h"
#include "core/platform/ProgrammingError.h"
#include "host/session/StatisticsLine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <span>

namespace kestrova {

namespace {

// Pointer positions arrive as doubles; anything beyond this is off every display anyway.
constexpr double pointerLimit = 1 << 30;

} // namespace

struct StreamPipeline::PassGate {
    std::mutex lock;
    std::condition_variable ended;
    bool closed = false;  // the pipeline is going: passes not yet started never start
    bool running = false; // a pass is inside the encoder
};

void StreamPipeline::throughGate(PassGate& gate, const std::function<void()>& work) {
    {
        const std::lock_guard guard(gate.lock);
        if (gate.closed) {
            return;
        }
        gate.running = true;
    }
    // Leaves the gate however the work ends, so a pipeline being torn down never waits forever.
    const struct Leave {
        PassGate& gate;
        ~Leave() {
            {
                const std::lock_guard guard(gate.lock);
                gate.running = false;
            }
            gate.ended.notify_all();
        }
    } leave{gate};
    work();
}

std::shared_ptr<StreamPipeline> StreamPipeline::make(Parts parts, Settings settings) {
    return std::shared_ptr<StreamPipeline>(new StreamPipeline(std::move(parts), settings));
}

StreamPipeline::StreamPipeline(Parts parts, Settings settings)
    : core_(*parts.core), main_(*parts.main), clock_(parts.clock), encoder_(std::move(parts.encoder)),
      packer_(std::move(parts.packer)), target_(std::move(parts.target)), worker_(parts.encodeWorker),
      gate_(std::make_shared<PassGate>()), studioSettle_(settings.studioSettle),
      refineBudget_(std::max(settings.refineBudget, 1)), studioEnabled_(settings.studioEnabled) {
    if (clock_ == nullptr || !encoder_ || !packer_ || !target_) {
        programmingError("StreamPipeline needs a clock, an encoder, a packer and a target");
    }
}

StreamPipeline::~StreamPipeline() {
    refineWake_.cancel();
    statsTimer_.cancel();
    // Whoever tears down after the pipeline (the encoder's threads, the core queue) must not find a pass
    // still inside the encoder.
    std::unique_lock guard(gate_->lock);
    gate_->closed = true;
    gate_->ended.wait(guard, [this] { return !gate_->running; });
}

void StreamPipeline::start() {
    statsTimer_.cancel();
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    statsTimer_ = core_.repeating(1, 1, [weak] {
        if (auto self = weak.lock()) {
            self->updateStats();
        }
    });
    core_.async([weak] {
        if (const auto self = weak.lock()) {
            self->publish();
        }
    });
}

void StreamPipeline::frameCaptured(std::shared_ptr<const PixelBuffer> picture,
                                   const std::optional<std::vector<Rect>>& dirtyRects, bool native) {
    latest_ = std::move(picture);
    latestNative_ = native;
    latestSent_ = false;
    if (!dirtyRects || encoder_->tilesX() <= 0) {
        changedUnknown_ = true;
    } else {
        for (const Rect& rect : *dirtyRects) {
            markDirty(rect);
        }
    }
    pump();
}

void StreamPipeline::markDirty(const Rect& rect) {
    if (rect.width == 0 || rect.height == 0) {
        return;
    }
    double minX = std::min(rect.x, rect.x + rect.width);
    double maxX = std::max(rect.x, rect.x + rect.width);
    double minY = std::min(rect.y, rect.y + rect.height);
    double maxY = std::max(rect.y, rect.y + rect.height);
    if (std::isnan(minX) || std::isnan(maxX) || std::isnan(minY) || std::isnan(maxY)) {
        // A rectangle nobody can place: look at every tile rather than miss a change.
        changedUnknown_ = true;
        return;
    }
    const int tilesX = encoder_->tilesX();
    const int tilesY = encoder_->tilesY();
    // Clamped to the grid while still doubles, so no conversion below can overflow.
    const double right = tilesX * 64.0;
    const double bottom = tilesY * 64.0;
    minX = std::clamp(minX, 0.0, right);
    maxX = std::clamp(maxX, 0.0, right);
    minY = std::clamp(minY, 0.0, bottom);
    maxY = std::clamp(maxY, 0.0, bottom);
    const int x0 = std::max(0, static_cast<int>(std::trunc(minX / 64)));
    const int x1 = std::min(tilesX, static_cast<int>(std::ceil(maxX / 64)));
    const int y0 = std::max(0, static_cast<int>(std::trunc(minY / 64)));
    const int y1 = std::min(tilesY, static_cast<int>(std::ceil(maxY / 64)));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            changedTiles_.insert(static_cast<std::uint32_t>(x + y * tilesX));
        }
    }
}

void StreamPipeline::pump() {
    if (!streaming_ || applyingChanges_) {
        return;
    }
    // One pass at a time, and its frame is packed before the next is handed off.
    if (!passRunning_ && inFlight() < maxFramesInFlight && !latestSent_ && latest_) {
        latestSent_ = true;
        handOff(latest_);
    }
    refine();
}

std::optional<std::string> StreamPipeline::profileFor(StreamColour streamColour) const {
    if (streamColour == StreamColour::native) {
        return nativeProfileName_.value_or("iMac");
    }
    return std::nullopt;
}

void StreamPipeline::sendConfig(int width, int height) {
    const StreamConfig config{width, height, target_->token(), colour_};
    target_->sendToStream(makeMessage(MessageType::config, config.encoded()));
}

void StreamPipeline::handOff(std::shared_ptr<const PixelBuffer> picture) {
    if (picture->width != encoder_->width() || picture->height != encoder_->height()) {
        return;
    }
    const StreamColour wanted = latestNative_ ? StreamColour::native : StreamColour::displayP3;
    if (colour_ != wanted) {
        colour_ = wanted;
        sendConfig(encoder_->width(), encoder_->height());
        encoder_->forceFull();
        changedUnknown_ = true;
        status_.colourProfile = profileFor(colour_);
        publish();
        Log::line(colour_ == StreamColour::native ? "Colour: streaming in the iMac's own profile"
                                                  : "Colour: streaming in Display P3");
    }

    Pass pass;
    pass.handedOff = now();
    pass.generation = generation_;
    pass.token = target_->token();
    pass.width = encoder_->width();
    pass.height = encoder_->height();
    // The once-a-second full pass counts from the hand-off, however long the pass then takes.
    if (changedUnknown_ || pass.handedOff - lastFullPass_ >= fullPassInterval) {
        lastFullPass_ = pass.handedOff;
    } else {
        pass.candidates.emplace(changedTiles_.begin(), changedTiles_.end());
    }
    // Tiles marked from here on belong to the next pass.
    changedTiles_.clear();
    changedUnknown_ = false;
    pass.picture = std::move(picture);

    const auto run = [](FrameEncoder& encoder, const Pass& p) {
        const PictureView view{p.picture->data, p.picture->width, p.picture->height, p.picture->bytesPerRow};
        return encoder.encode(
            view, p.candidates ? std::optional<std::span<const std::uint32_t>>(*p.candidates) : std::nullopt);
    };
    if (worker_ == nullptr) {
        std::optional<FrameToPack> frame = frameOf(pass, run(*encoder_, pass));
        if (frame) {
            MessageBytes message = packer_->pack(MessageType::frame, TileFormat::bc7, frame->id, frame->tiles,
                                                 *frame->blocks, frame->compress);
            sendPacked(pass, frame->id, frame->tiles.size(), std::move(message));
        }
        return;
    }
    passRunning_ = true;
    worker_->async([run, gate = gate_, encoder = encoder_, core = &core_, weak = weak_from_this(),
                    pass = std::move(pass)]() mutable {
        throughGate(*gate, [&] {
            FrameEncoder::Result encoded = run(*encoder, pass);
            core->async([weak, pass = std::move(pass), encoded = std::move(encoded)]() mutable {
                if (auto self = weak.lock()) {
                    self->passEnded(pass, std::move(encoded));
                }
            });
        });
    });
}

bool StreamPipeline::isCurrent(const Pass& pass) const {
    return pass.generation == generation_ && pass.token == target_->token() &&
           pass.width == encoder_->width() && pass.height == encoder_->height();
}

void StreamPipeline::passEnded(const Pass& pass, FrameEncoder::Result encoded) {
    if (!isCurrent(pass)) {
        // Made for a stream or viewer that is gone: its tiles never reach anyone, so the encoder's idea of
        // what the viewer holds is wrong and the next pass looks at everything.
        encoder_->forceFull();
        changedUnknown_ = true;
        latestSent_ = false;
        endPass();
        return;
    }
    std::optional<FrameToPack> frame = frameOf(pass, std::move(encoded));
    if (!frame) {
        endPass();
        return;
    }
    // Packing a large frame takes as long as a few pointer moves: it runs on the worker, where it still
    // comes before the next pass, and the pass stays in flight until the frame is back.
    worker_->async([gate = gate_, packer = packer_, core = &core_, weak = weak_from_this(), pass,
                    frame = std::move(*frame)]() mutable {
        throughGate(*gate, [&] {
            MessageBytes message = packer->pack(MessageType::frame, TileFormat::bc7, frame.id, frame.tiles,
                                                *frame.blocks, frame.compress);
            // Let go of the blocks here: held while the next pass starts, they would cost it a copy.
            frame.blocks.reset();
            // Work on a queue is copied; the message is not.
            auto packed = std::make_shared<MessageBytes>(std::move(message));
            core->async(
                [weak, pass = std::move(pass), id = frame.id, tileCount = frame.tiles.size(), packed] {
                    if (auto self = weak.lock()) {
                        self->framePacked(pass, id, tileCount, std::move(*packed));
                    }
                });
        });
    });
}

void StreamPipeline::framePacked(const Pass& pass, std::uint32_t id, std::size_t tileCount,
                                 MessageBytes message) {
    if (isCurrent(pass)) {
        sendPacked(pass, id, tileCount, std::move(message));
    } else {
        // As for a stale pass; and as nothing else drew an id while the frame was packed, its id is given
        // back, so that the ids sent stay the same wherever passes run.
        frameId_ = id - 1;
        encoder_->forceFull();
        changedUnknown_ = true;
        latestSent_ = false;
    }
    endPass();
}

void StreamPipeline::endPass() {
    passRunning_ = false;
    // Changes that waited for the pass, in the order they came, before anything is handed off again.
    applyingChanges_ = true;
    while (!changesAfterPass_.empty()) {
        std::vector<std::function<void()>> changes = std::move(changesAfterPass_);
        changesAfterPass_.clear();
        for (const std::function<void()>& change : changes) {
            change();
        }
    }
    applyingChanges_ = false;
    pump();
}

void StreamPipeline::afterPass(std::function<void()> change) {
    if (passRunning_) {
        changesAfterPass_.push_back(std::move(change));
    } else {
        change();
    }
}

std::optional<StreamPipeline::FrameToPack> StreamPipeline::frameOf(const Pass& pass,
                                                                   FrameEncoder::Result encoded) {
    if (encoded.failed) {
        // Nothing of this pass can be trusted; the next one looks at every tile even if the screen stays
        // still.
        changedUnknown_ = true;
        return std::nullopt;
    }
    std::vector<std::uint32_t> tiles = std::move(encoded.changed);
    if (scheduler_) {
        // Settling counts from the picture's hand-off, not from when its pass happened to end.
        const std::vector<std::uint32_t> extras =
            scheduler_->noteEncoded(tiles, encoded.pixelsChanged, pass.handedOff);
        if (!extras.empty()) {
            std::vector<std::uint32_t> merged;
            merged.reserve(tiles.size() + extras.size());
            std::set_union(tiles.begin(), tiles.end(), extras.begin(), extras.end(),
                           std::back_inserter(merged));
            tiles = std::move(merged);
        }
    }
    if (tiles.empty()) {
        return std::nullopt;
    }
    ++frameId_;
    return FrameToPack{frameId_, std::move(tiles), std::move(encoded.blocks), compression_};
}

void StreamPipeline::sendPacked(const Pass& pass, std::uint32_t id, std::size_t tileCount,
                                MessageBytes message) {
    statEncodeTime_ += now() - pass.handedOff;
    statFrames_ += 1;
    statTiles_ += static_cast<long long>(tileCount);
    statBytes_ += static_cast<long long>(message.size());
    framesInFlight_ += 1;
    sendTimes_[id] = now();
    target_->sendToStream(std::move(message), whenTaken(id));
}

void StreamPipeline::refine() {
    // A running pass counts as in flight, which also keeps its writes to the exact copy away from this.
    if (!scheduler_ || inFlight() != 0 || !encoder_->hasPixels()) {
        return;
    }
    std::vector<std::uint32_t> batch = scheduler_->nextBatch(now(), pointerTile_, refineBudget_);
    if (batch.empty()) {
        wakeForRefine(scheduler_->nextDue());
        return;
    }
    ++frameId_;
    const std::shared_ptr<const TileSource> exact = encoder_->exactTiles();
    MessageBytes message =
        packer_->pack(MessageType::refine, TileFormat::bgra, frameId_, batch, *exact, compression_);
    statBytes_ += static_cast<long long>(message.size());
    statRefined_ += static_cast<long long>(batch.size());
    refineInFlight_ = RefineInFlight{frameId_, now(), std::move(batch)};
    target_->sendToStream(std::move(message), whenTaken(frameId_));
}

void StreamPipeline::wakeForRefine(std::optional<double> due) {
    refineWake_.cancel();
    refineWake_ = {};
    if (!due) {
        return;
    }
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    refineWake_ = core_.asyncAfter(std::max(*due - now(), minimumRefineWait), [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->refineWake_ = {};
        self->pump();
    });
}

std::function<void()> StreamPipeline::whenTaken(std::uint32_t id) {
    return [weak = weak_from_this(), id] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->refineInFlight_ && self->refineInFlight_->id == id) {
            self->refineInFlight_->taken = true;
        } else if (self->sendTimes_.contains(id)) {
            self->taken_.insert(id);
        }
    };
}

bool StreamPipeline::mayBeAcknowledged(std::uint32_t id) const {
    if (refineInFlight_ && refineInFlight_->id == id) {
        return refineInFlight_->taken;
    }
    return taken_.contains(id);
}

void StreamPipeline::frameAcknowledged(std::uint32_t id) {
    if (acksToDrop_ > 0) {
        --acksToDrop_;
        return;
    }
    // An id never sent, or one the viewer cannot have read yet, neither paces the stream nor postpones
    // the recovery: a viewer that acknowledges blindly gets no more than one that does not acknowledge.
    if (!mayBeAcknowledged(id)) {
        return;
    }
    lastAck_ = now();
    if (refineInFlight_ && refineInFlight_->id == id) {
        refineInFlight_.reset();
    } else if (const auto sent = sendTimes_.find(id); sent != sendTimes_.end()) {
        // Only a frame still waiting lowers the count: a late acknowledgement after a recovery would
        // otherwise let more than two pictures fly.
        statRoundTrip_ += lastAck_ - sent->second;
        statAcks_ += 1;
        sendTimes_.erase(sent);
        taken_.erase(id);
        framesInFlight_ = std::max(0, framesInFlight_ - 1);
    }
    pump();
}

void StreamPipeline::checkAcks() {
    const double t = now();
    if (refineInFlight_ && t - refineInFlight_->sent > ackTimeout && framesInFlight_ <= 0) {
        Log::line("No acknowledgement for a refine; carrying on");
        if (scheduler_) {
            // The viewer may never have had these tiles; they are refined again once settled.
            scheduler_->unmark(refineInFlight_->tiles, t);
        }
        refineInFlight_.reset();
        pump();
    }
    if (!streaming_) {
        return;
    }
    // A pass under way is no message the viewer could have lost.
    const int flying = messagesInFlight();
    if (flying >= maxFramesInFlight && t - lastAck_ > ackTimeout) {
        Log::line("No acknowledgement from the viewer for " + Format::fixed(t - lastAck_, 0) + " s with " +
                  std::to_string(flying) + " frames in flight; sending a full frame");
        framesInFlight_ = 0;
        refineInFlight_.reset();
        sendTimes_.clear();
        taken_.clear();
        lastAck_ = now();
        afterPass([this] { encoder_->forceFull(); });
        changedUnknown_ = true;
        latestSent_ = false;
        pump();
    }
}

void StreamPipeline::beginStreaming(std::uint32_t token, int width, int height, bool newDisplay,
                                    StreamColour streamColour) {
    if (passRunning_) {
        // What the pass makes belongs to the stream this one replaces.
        ++generation_;
        changesAfterPass_.push_back([this, token, width, height, newDisplay, streamColour] {
            beginStreaming(token, width, height, newDisplay, streamColour);
        });
        return;
    }
    if (!target_->hasStreamingPeer() || target_->token() != token) {
        return;
    }
    ++generation_;
    if (newDisplay || width != encoder_->width() || height != encoder_->height()) {
        try {
            encoder_->configure(width, height);
        } catch (const ProtocolError& error) {
            // Without memory for the stream there is nothing to show this viewer.
            report(error.what());
            target_->closeStream();
            return;
        }
        latest_.reset();
    }
    encoder_->forceFull();
    colour_ = streamColour;
    status_.colourProfile = profileFor(colour_);
    sendConfig(width, height);
    streaming_ = true;
    lastAck_ = now();
    latestSent_ = false;
    updateStudio();
    pump();
    if (onStreamingStarted) {
        onStreamingStarted();
    }
}

void StreamPipeline::updateStudio() {
    if (passRunning_) {
        changesAfterPass_.push_back([this] { updateStudio(); });
        return;
    }
    refineWake_.cancel();
    refineWake_ = {};
    const bool runs = streaming_ && viewerWantsStudio_ && studioEnabled_ && encoder_->tilesX() > 0;
    if (runs) {
        if (scheduler_ && scheduler_->tilesX() == encoder_->tilesX() &&
            scheduler_->tilesY() == encoder_->tilesY()) {
            scheduler_->reset();
        } else {
            scheduler_.emplace(encoder_->tilesX(), encoder_->tilesY(), studioSettle_);
        }
        if (!encoder_->studio()) {
            encoder_->enableStudio();
        }
        changedUnknown_ = true;
        latestSent_ = false;
    } else if (scheduler_) {
        scheduler_.reset();
        if (encoder_->studio()) {
            encoder_->disableStudio();
        }
        if (streaming_) {
            encoder_->forceFull();
            changedUnknown_ = true;
            latestSent_ = false;
        }
    }
    status_.exactPercent = scheduler_ ? std::optional<int>(0) : std::nullopt;
    pump();
}

void StreamPipeline::resetInFlight() {
    ++generation_;
    streaming_ = false;
    framesInFlight_ = 0;
    refineInFlight_.reset();
    sendTimes_.clear();
    taken_.clear();
}

void StreamPipeline::releaseLatest() {
    latest_.reset();
    changedUnknown_ = true;
}

void StreamPipeline::setStudioEnabled(bool enabled) {
    studioEnabled_ = enabled;
    updateStudio();
}

void StreamPipeline::setPointer(std::optional<Point> position) {
    if (!position || !std::isfinite(position->x) || !std::isfinite(position->y)) {
        pointerTile_.reset();
        return;
    }
    const auto tileOf = [](double value) {
        return static_cast<int>(std::trunc(std::clamp(value, -pointerLimit, pointerLimit))) / 64;
    };
    pointerTile_ = RefineScheduler::TilePosition{tileOf(position->x), tileOf(position->y)};
}

void StreamPipeline::publish() {
    // Held weakly: a publication still queued when the program ends must not keep the pipeline, and
    // through it the server, past the core queue they run on.
    main_.async([weak = weak_from_this(), copy = status_] {
        if (const auto self = weak.lock(); self && self->onStatus) {
            self->onStatus(copy);
        }
    });
}

void StreamPipeline::report(const std::string& text) {
    Log::line("Error: " + text);
    status_.error = text;
    publish();
}

void StreamPipeline::updateStats() {
    checkAcks();
    status_.fps = static_cast<int>(statFrames_);
    status_.megabitsPerSecond = static_cast<double>(statBytes_) * 8 / 1000000;
    if (statFrames_ >= 1) {
        status_.tilesPerFrame = static_cast<int>(statTiles_ / statFrames_);
        status_.encodeMilliseconds = statEncodeTime_ / static_cast<double>(statFrames_) * 1000;
    } else {
        status_.tilesPerFrame = 0;
        status_.encodeMilliseconds = 0;
    }
    if (scheduler_) {
        const long long tiles = static_cast<long long>(scheduler_->tilesX()) * scheduler_->tilesY();
        if (tiles > 0) {
            status_.exactPercent = static_cast<int>(scheduler_->exactCount() * 100LL / tiles);
        }
    }
    if (statAcks_ > 0) {
        status_.roundTripMilliseconds = statRoundTrip_ / static_cast<double>(statAcks_) * 1000;
    }
    if (status_.viewer) {
        status_.link = target_->link();
    }
    if (statFrames_ > 0 || statRefined_ > 0) {
        Log::line(StatisticsLine::host(status_, statRefined_));
    }
    statFrames_ = 0;
    statBytes_ = 0;
    statTiles_ = 0;
    statEncodeTime_ = 0;
    statRoundTrip_ = 0;
    statAcks_ = 0;
    statRefined_ = 0;
    publish();
}

} // namespace kestrova

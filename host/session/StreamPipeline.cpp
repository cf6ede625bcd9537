#include "host/session/StreamPipeline.h"

#include "core/messages/MessageHeader.h"
#include "core/messages/ProtocolError.h"
#include "core/platform/Format.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "host/session/StatisticsLine.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>

namespace kestrova {

namespace {

// Pointer positions arrive as doubles; anything beyond this is off every display anyway.
constexpr double pointerLimit = 1 << 30;

} // namespace

std::shared_ptr<StreamPipeline> StreamPipeline::make(Parts parts, Settings settings) {
    return std::shared_ptr<StreamPipeline>(new StreamPipeline(std::move(parts), settings));
}

StreamPipeline::StreamPipeline(Parts parts, Settings settings)
    : core(*parts.core), main(*parts.main), clock(parts.clock), encoder(std::move(parts.encoder)),
      packer(std::move(parts.packer)), target(std::move(parts.target)), studioSettle(settings.studioSettle),
      refineBudget(std::max(settings.refineBudget, 1)), studioEnabled(settings.studioEnabled) {
    if (clock == nullptr || !encoder || !packer || !target) {
        programmingError("StreamPipeline needs a clock, an encoder, a packer and a target");
    }
}

StreamPipeline::~StreamPipeline() {
    refineWake.cancel();
    statsTimer.cancel();
}

void StreamPipeline::start() {
    statsTimer.cancel();
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    statsTimer = core.repeating(1, 1, [weak] {
        if (auto self = weak.lock()) {
            self->updateStats();
        }
    });
    core.async([self = shared_from_this()] { self->publish(); });
}

void StreamPipeline::frameCaptured(std::shared_ptr<const PixelBuffer> picture,
                                   const std::optional<std::vector<Rect>>& dirtyRects, bool native) {
    latest = std::move(picture);
    latestNative = native;
    latestSent = false;
    if (!dirtyRects || encoder->tilesX() <= 0) {
        changedUnknown = true;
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
        changedUnknown = true;
        return;
    }
    const int tilesX = encoder->tilesX();
    const int tilesY = encoder->tilesY();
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
            changedTiles.insert(static_cast<std::uint32_t>(x + y * tilesX));
        }
    }
}

void StreamPipeline::pump() {
    if (!streaming) {
        return;
    }
    if (inFlight() < maxFramesInFlight && !latestSent && latest) {
        latestSent = true;
        const std::shared_ptr<const PixelBuffer> picture = latest;
        sendFrame(*picture);
    }
    refine();
}

std::optional<std::string> StreamPipeline::profileFor(StreamColour streamColour) const {
    if (streamColour == StreamColour::native) {
        return nativeProfileName.value_or("iMac");
    }
    return std::nullopt;
}

void StreamPipeline::sendConfig(int width, int height) {
    const StreamConfig config{width, height, target->token(), colour};
    target->sendToStream(makeMessage(MessageType::config, config.encoded()));
}

void StreamPipeline::sendFrame(const PixelBuffer& picture) {
    if (picture.width != encoder->width() || picture.height != encoder->height()) {
        return;
    }
    const StreamColour wanted = latestNative ? StreamColour::native : StreamColour::displayP3;
    if (colour != wanted) {
        colour = wanted;
        sendConfig(encoder->width(), encoder->height());
        encoder->forceFull();
        changedUnknown = true;
        status_.colourProfile = profileFor(colour);
        publish();
        Log::line(colour == StreamColour::native ? "Colour: streaming in the iMac's own profile"
                                                 : "Colour: streaming in Display P3");
    }

    const double t0 = now();
    const bool everyTile = changedUnknown || t0 - lastFullPass >= fullPassInterval;
    std::vector<std::uint32_t> candidates;
    if (everyTile) {
        lastFullPass = t0;
    } else {
        candidates.assign(changedTiles.begin(), changedTiles.end());
    }
    changedTiles.clear();
    changedUnknown = false;

    const PictureView view{picture.data, picture.width, picture.height, picture.bytesPerRow};
    BC7Encoder::Changes changes = encoder->encode(
        view, everyTile ? std::nullopt : std::optional<std::span<const std::uint32_t>>(candidates));
    if (changes.failed) {
        // Nothing of this pass can be trusted; the next one looks at every tile even if the screen stays
        // still.
        changedUnknown = true;
        return;
    }
    std::vector<std::uint32_t> tiles = std::move(changes.changed);
    if (scheduler) {
        const std::vector<std::uint32_t> extras = scheduler->noteEncoded(tiles, changes.pixelsChanged, t0);
        if (!extras.empty()) {
            std::vector<std::uint32_t> merged;
            merged.reserve(tiles.size() + extras.size());
            std::set_union(tiles.begin(), tiles.end(), extras.begin(), extras.end(),
                           std::back_inserter(merged));
            tiles = std::move(merged);
        }
    }
    if (tiles.empty()) {
        return;
    }

    ++frameID;
    std::vector<std::uint8_t> message =
        packer->pack(MessageType::frame, TileFormat::bc7, frameID, tiles, encoder->blocks(), compression);
    statEncodeTime += now() - t0;
    statFrames += 1;
    statTiles += static_cast<long long>(tiles.size());
    statBytes += static_cast<long long>(message.size());
    framesInFlight_ += 1;
    sendTimes[frameID] = now();
    target->sendToStream(std::move(message));
}

void StreamPipeline::refine() {
    if (!scheduler || !encoder->hasPixels() || inFlight() != 0) {
        return;
    }
    std::vector<std::uint32_t> batch = scheduler->nextBatch(now(), pointerTile, refineBudget);
    if (batch.empty()) {
        wakeForRefine(scheduler->nextDue());
        return;
    }
    ++frameID;
    const BC7Encoder::ExactTiles exact = encoder->exactTiles();
    std::vector<std::uint8_t> message =
        packer->pack(MessageType::refine, TileFormat::bgra, frameID, batch, exact, compression);
    statBytes += static_cast<long long>(message.size());
    statRefined += static_cast<long long>(batch.size());
    refineInFlight = RefineInFlight{frameID, now(), std::move(batch)};
    target->sendToStream(std::move(message));
}

void StreamPipeline::wakeForRefine(std::optional<double> due) {
    refineWake.cancel();
    refineWake = {};
    if (!due) {
        return;
    }
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    refineWake = core.asyncAfter(std::max(*due - now(), minimumRefineWait), [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->refineWake = {};
        self->pump();
    });
}

void StreamPipeline::frameAcknowledged(std::uint32_t id) {
    if (acksToDrop > 0) {
        --acksToDrop;
        return;
    }
    lastAck = now();
    if (refineInFlight && refineInFlight->id == id) {
        refineInFlight.reset();
    } else if (const auto sent = sendTimes.find(id); sent != sendTimes.end()) {
        // Only a frame still waiting lowers the count: a late acknowledgement after a recovery would
        // otherwise let more than two pictures fly.
        statRoundTrip += lastAck - sent->second;
        statAcks += 1;
        sendTimes.erase(sent);
        framesInFlight_ = std::max(0, framesInFlight_ - 1);
    }
    pump();
}

void StreamPipeline::checkAcks() {
    const double t = now();
    if (refineInFlight && t - refineInFlight->sent > ackTimeout && framesInFlight_ <= 0) {
        Log::line("No acknowledgement for a refine; carrying on");
        if (scheduler) {
            // The viewer may never have had these tiles; they are refined again once settled.
            scheduler->unmark(refineInFlight->tiles, t);
        }
        refineInFlight.reset();
        pump();
    }
    if (!streaming) {
        return;
    }
    const int flying = inFlight();
    if (flying >= maxFramesInFlight && t - lastAck > ackTimeout) {
        Log::line("No acknowledgement from the viewer for " + Format::fixed(t - lastAck, 0) + " s with " +
                  std::to_string(flying) + " frames in flight; sending a full frame");
        framesInFlight_ = 0;
        refineInFlight.reset();
        sendTimes.clear();
        lastAck = now();
        encoder->forceFull();
        changedUnknown = true;
        latestSent = false;
        pump();
    }
}

void StreamPipeline::beginStreaming(std::uint32_t token, int width, int height, bool newDisplay,
                                    StreamColour streamColour) {
    if (!target->hasStreamingPeer() || target->token() != token) {
        return;
    }
    if (newDisplay || width != encoder->width() || height != encoder->height()) {
        try {
            encoder->configure(width, height);
        } catch (const ProtocolError& error) {
            // Without memory for the stream there is nothing to show this viewer.
            report(error.what());
            target->closeStream();
            return;
        }
        latest.reset();
    }
    encoder->forceFull();
    colour = streamColour;
    status_.colourProfile = profileFor(colour);
    sendConfig(width, height);
    streaming = true;
    lastAck = now();
    latestSent = false;
    updateStudio();
    pump();
    if (onStreamingStarted) {
        onStreamingStarted();
    }
}

void StreamPipeline::updateStudio() {
    refineWake.cancel();
    refineWake = {};
    const bool runs = streaming && viewerWantsStudio && studioEnabled && encoder->tilesX() > 0;
    if (runs) {
        if (scheduler && scheduler->tilesX() == encoder->tilesX() &&
            scheduler->tilesY() == encoder->tilesY()) {
            scheduler->reset();
        } else {
            scheduler.emplace(encoder->tilesX(), encoder->tilesY(), studioSettle);
        }
        if (!encoder->studio()) {
            encoder->enableStudio();
        }
        changedUnknown = true;
        latestSent = false;
    } else if (scheduler) {
        scheduler.reset();
        if (encoder->studio()) {
            encoder->disableStudio();
        }
        if (streaming) {
            encoder->forceFull();
            changedUnknown = true;
            latestSent = false;
        }
    }
    status_.exactPercent = scheduler ? std::optional<int>(0) : std::nullopt;
    pump();
}

void StreamPipeline::resetInFlight() {
    streaming = false;
    framesInFlight_ = 0;
    refineInFlight.reset();
    sendTimes.clear();
}

void StreamPipeline::releaseLatest() {
    latest.reset();
    changedUnknown = true;
}

void StreamPipeline::setStudioEnabled(bool enabled) {
    studioEnabled = enabled;
    updateStudio();
}

void StreamPipeline::setPointer(std::optional<Point> position) {
    if (!position || !std::isfinite(position->x) || !std::isfinite(position->y)) {
        pointerTile.reset();
        return;
    }
    const auto tileOf = [](double value) {
        return static_cast<int>(std::trunc(std::clamp(value, -pointerLimit, pointerLimit))) / 64;
    };
    pointerTile = RefineScheduler::TilePosition{tileOf(position->x), tileOf(position->y)};
}

void StreamPipeline::publish() {
    main.async([self = shared_from_this(), copy = status_] {
        if (self->onStatus) {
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
    status_.fps = static_cast<int>(statFrames);
    status_.megabitsPerSecond = static_cast<double>(statBytes) * 8 / 1000000;
    if (statFrames >= 1) {
        status_.tilesPerFrame = static_cast<int>(statTiles / statFrames);
        status_.encodeMilliseconds = statEncodeTime / static_cast<double>(statFrames) * 1000;
    } else {
        status_.tilesPerFrame = 0;
        status_.encodeMilliseconds = 0;
    }
    if (scheduler) {
        const long long tiles = static_cast<long long>(scheduler->tilesX()) * scheduler->tilesY();
        if (tiles > 0) {
            status_.exactPercent = static_cast<int>(scheduler->exactCount() * 100LL / tiles);
        }
    }
    if (statAcks > 0) {
        status_.roundTripMilliseconds = statRoundTrip / static_cast<double>(statAcks) * 1000;
    }
    if (status_.viewer) {
        status_.link = target->link();
    }
    if (statFrames > 0 || statRefined > 0) {
        Log::line(StatisticsLine::host(status_, statRefined));
    }
    statFrames = 0;
    statBytes = 0;
    statTiles = 0;
    statEncodeTime = 0;
    statRoundTrip = 0;
    statAcks = 0;
    statRefined = 0;
    publish();
}

void StreamPipeline::viewerStatsArrived(const ViewerStats& stats) {
    if (auto line = StatisticsLine::viewer(stats)) {
        Log::line(*line);
    }
}

} // namespace kestrova

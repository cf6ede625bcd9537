#pragma once

#include "core/messages/StreamConfig.h"
#include "host/capture/FramePacker.h"
#include "host/capture/RefineScheduler.h"
#include "host/session/FrameEncoder.h"
#include "host/session/HostStatus.h"
#include "host/session/StreamTarget.h"
#include "os/capture/PixelBuffer.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"
#include "os/display/Geometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrova {

// The streaming half of the host controller: keeps the newest captured picture, encodes the tiles that
// changed, sends frames to the streaming viewer while fewer than two picture messages are
// unacknowledged, recovers with a full frame when acknowledgements stop, fills idle moments with Studio
// refines, and keeps the host's status and the once-a-second statistics.
//
// Its state lives on the core queue. An encoder pass runs on the encode worker, one at a time, on the
// newest picture; its result comes back to the core queue, which chooses the frame's tiles and id, and the
// frame is packed on the worker too before it comes back to be sent. Meanwhile the core queue goes on with
// acknowledgements, the pointer and everything else. While a pass or its packing runs it counts as in
// flight, encoder changes wait for it to end, and a result meant for an earlier stream, size or viewer is
// dropped. Made with make(); queued work holds it
// weakly, status deliveries strongly; its end waits for a running pass.
class StreamPipeline final : public std::enable_shared_from_this<StreamPipeline> {
public:
    struct Parts {
        Queue* core = nullptr;
        Queue* main = nullptr;
        // Monotonic seconds for every time kept here.
        const Clock* clock = nullptr;
        std::shared_ptr<FrameEncoder> encoder;
        std::shared_ptr<FramePacker> packer;
        std::shared_ptr<StreamTarget> target;
        // Runs the encoder's passes; absent, they run on the core queue itself, holding it up.
        Queue* encodeWorker = nullptr;
    };
    struct Settings {
        double studioSettle = 0.4;
        int refineBudget = 64; // values below 1 count as 1
        bool studioEnabled = true;
    };

    static constexpr int maxFramesInFlight = 2;
    static constexpr double ackTimeout = 3;
    static constexpr double fullPassInterval = 1;
    static constexpr double minimumRefineWait = 0.005;

    static std::shared_ptr<StreamPipeline> make(Parts parts, Settings settings);

    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;
    ~StreamPipeline();

    // A copy of the status, on the main queue, after every change and once a second.
    std::function<void(const HostStatus& status)> onStatus;
    // Streaming has started (audio may follow it).
    std::function<void()> onStreamingStarted;

    // Starts the once-a-second statistics tick and publishes the status once.
    void start();

    // A complete picture from capture, with the rectangles that changed in stream pixels (absent when
    // capture cannot tell) and whether it is in the viewer's own colour.
    void frameCaptured(std::shared_ptr<const PixelBuffer> picture,
                       const std::optional<std::vector<Rect>>& dirtyRects, bool native);
    void frameAcknowledged(std::uint32_t id);
    // Called first by every statistics tick.
    void checkAcks();
    // Starts streaming to the server's streaming peer, unless the stream `token` it was prepared for is
    // no longer the current one.
    void beginStreaming(std::uint32_t token, int width, int height, bool newDisplay, StreamColour colour);
    void updateStudio();
    // A viewer came or went: nothing is in flight any more and nothing is sent until streaming begins.
    void resetInFlight();
    // The picture is gone with its display; the next one is examined whole.
    void releaseLatest();

    void setViewerWantsStudio(bool wants) { viewerWantsStudio_ = wants; }
    void setStudioEnabled(bool enabled);
    void setCompression(bool on) { compression_ = on; }
    // The pointer's position in stream pixels, absent when it is off the display.
    void setPointer(std::optional<Point> position);
    void setNativeProfileName(std::optional<std::string> name) { nativeProfileName_ = std::move(name); }
    // The next `count` acknowledgements are ignored.
    void dropAcks(int count) { acksToDrop_ = count; }

    // Status writers outside the pipeline change the status and publish.
    HostStatus& status() { return status_; }
    void publish();
    void report(const std::string& text);
    void updateStats();

    bool isStreaming() const { return streaming_; }
    int framesInFlight() const { return framesInFlight_; }
    bool hasRefineInFlight() const { return refineInFlight_.has_value(); }
    // A pass was handed to the encode worker and its packed frame (or its empty result) has not come back
    // yet.
    bool isEncoding() const { return passRunning_; }
    std::uint32_t lastFrameId() const { return frameId_; }
    bool studioRuns() const { return scheduler_.has_value(); }
    const RefineScheduler* refineScheduler() const { return scheduler_ ? &*scheduler_ : nullptr; }

    // For tests of the id counter's wrap.
    void setLastFrameId(std::uint32_t id) { frameId_ = id; }

private:
    struct RefineInFlight {
        std::uint32_t id = 0;
        double sent = 0;
        std::vector<std::uint32_t> tiles;
        bool taken = false; // by the network
    };
    // An id the viewer may acknowledge: sent, and taken by the network (a viewer cannot have read what
    // still waits in the host); else it is an id never sent.
    bool mayBeAcknowledged(std::uint32_t id) const;
    // Runs when the network has taken the message with this id.
    std::function<void()> whenTaken(std::uint32_t id);

    // One hand-off to the encoder and what the result must still match when it comes back.
    struct Pass {
        std::shared_ptr<const PixelBuffer> picture;
        std::optional<std::vector<std::uint32_t>> candidates; // absent: every tile
        double handedOff = 0;
        std::uint64_t generation = 0;
        std::uint32_t token = 0;
        int width = 0;
        int height = 0;
    };
    // Shared with a pass on the worker, so that the pipeline's end can wait for it.
    struct PassGate;
    // Runs work of a pass on the worker, unless the pipeline is going; its end waits for the work.
    static void throughGate(PassGate& gate, const std::function<void()>& work);

    StreamPipeline(Parts parts, Settings settings);

    void pump();
    void handOff(std::shared_ptr<const PixelBuffer> picture);
    // The tiles and id a pass's frame carries, chosen on the core queue.
    struct FrameToPack {
        std::uint32_t id = 0;
        std::vector<std::uint32_t> tiles;
        std::shared_ptr<const TileSource> blocks;
        bool compress = true;
    };

    void passEnded(const Pass& pass, FrameEncoder::Result encoded);
    void framePacked(const Pass& pass, std::uint32_t id, std::size_t tileCount, MessageBytes message);
    // The pass is over: what waited for it runs, then the next picture may go.
    void endPass();
    bool isCurrent(const Pass& pass) const;
    std::optional<FrameToPack> frameOf(const Pass& pass, FrameEncoder::Result encoded);
    void sendPacked(const Pass& pass, std::uint32_t id, std::size_t tileCount, MessageBytes message);
    // Runs `change` now, or once the running pass has ended.
    void afterPass(std::function<void()> change);
    void refine();
    void wakeForRefine(std::optional<double> due);
    void markDirty(const Rect& rect);
    void sendConfig(int width, int height);
    int messagesInFlight() const { return framesInFlight_ + (refineInFlight_ ? 1 : 0); }
    int inFlight() const { return messagesInFlight() + (passRunning_ ? 1 : 0); }
    std::optional<std::string> profileFor(StreamColour streamColour) const;
    double now() const { return clock_->now(); }

    Queue& core_;
    Queue& main_;
    const Clock* clock_;
    std::shared_ptr<FrameEncoder> encoder_;
    std::shared_ptr<FramePacker> packer_;
    std::shared_ptr<StreamTarget> target_;
    Queue* worker_;
    std::shared_ptr<PassGate> gate_;
    double studioSettle_;
    int refineBudget_;

    bool streaming_ = false;
    std::shared_ptr<const PixelBuffer> latest_;
    bool latestNative_ = false;
    bool latestSent_ = true;
    StreamColour colour_ = StreamColour::displayP3;
    std::optional<std::string> nativeProfileName_;
    std::set<std::uint32_t> changedTiles_;
    bool changedUnknown_ = true;
    double lastFullPass_ = 0;
    int framesInFlight_ = 0;
    double lastAck_ = 0;
    bool studioEnabled_;
    bool viewerWantsStudio_ = false;
    std::optional<RefineScheduler> scheduler_;
    std::optional<RefineInFlight> refineInFlight_;
    Cancellable refineWake_;
    std::optional<RefineScheduler::TilePosition> pointerTile_;
    int acksToDrop_ = 0;
    std::uint32_t frameId_ = 0;
    bool compression_ = true;
    std::map<std::uint32_t, double> sendTimes_;
    // Ids of sendTimes_ that the network has taken.
    std::set<std::uint32_t> taken_;
    bool passRunning_ = false;
    // Counts new configurations and viewers; a result from before the latest is dropped.
    std::uint64_t generation_ = 0;
    std::vector<std::function<void()>> changesAfterPass_;
    bool applyingChanges_ = false;

    HostStatus status_;
    long long statFrames_ = 0;
    long long statBytes_ = 0;
    long long statTiles_ = 0;
    double statEncodeTime_ = 0;
    double statRoundTrip_ = 0;
    long long statAcks_ = 0;
    long long statRefined_ = 0;
    Cancellable statsTimer_;
};

} // namespace kestrova

#pragma once

#include "core/messages/StreamConfig.h"
#include "core/messages/ViewerStats.h"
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
// Everything runs on the core queue. Made with make(); queued work holds it weakly, status deliveries
// strongly.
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

    void setViewerWantsStudio(bool wants) { viewerWantsStudio = wants; }
    void setStudioEnabled(bool enabled);
    void setCompression(bool on) { compression = on; }
    // The pointer's position in stream pixels, absent when it is off the display.
    void setPointer(std::optional<Point> position);
    void setNativeProfileName(std::optional<std::string> name) { nativeProfileName = std::move(name); }
    // The next `count` acknowledgements are ignored.
    void dropAcks(int count) { acksToDrop = count; }

    // Status writers outside the pipeline change the status and publish.
    HostStatus& status() { return status_; }
    void publish();
    void report(const std::string& text);
    void updateStats();
    void viewerStatsArrived(const ViewerStats& stats);

    bool isStreaming() const { return streaming; }
    int framesInFlight() const { return framesInFlight_; }
    bool hasRefineInFlight() const { return refineInFlight.has_value(); }
    std::uint32_t lastFrameId() const { return frameID; }
    bool studioRuns() const { return scheduler.has_value(); }
    const RefineScheduler* refineScheduler() const { return scheduler ? &*scheduler : nullptr; }

    // For tests of the id counter's wrap.
    void setLastFrameId(std::uint32_t id) { frameID = id; }

private:
    struct RefineInFlight {
        std::uint32_t id = 0;
        double sent = 0;
        std::vector<std::uint32_t> tiles;
    };

    StreamPipeline(Parts parts, Settings settings);

    void pump();
    void sendFrame(const PixelBuffer& picture);
    void refine();
    void wakeForRefine(std::optional<double> due);
    void markDirty(const Rect& rect);
    void sendConfig(int width, int height);
    int inFlight() const { return framesInFlight_ + (refineInFlight ? 1 : 0); }
    std::optional<std::string> profileFor(StreamColour streamColour) const;
    double now() const { return clock->now(); }

    Queue& core;
    Queue& main;
    const Clock* clock;
    std::shared_ptr<FrameEncoder> encoder;
    std::shared_ptr<FramePacker> packer;
    std::shared_ptr<StreamTarget> target;
    double studioSettle;
    int refineBudget;

    bool streaming = false;
    std::shared_ptr<const PixelBuffer> latest;
    bool latestNative = false;
    bool latestSent = true;
    StreamColour colour = StreamColour::displayP3;
    std::optional<std::string> nativeProfileName;
    std::set<std::uint32_t> changedTiles;
    bool changedUnknown = true;
    double lastFullPass = 0;
    int framesInFlight_ = 0;
    double lastAck = 0;
    bool studioEnabled;
    bool viewerWantsStudio = false;
    std::optional<RefineScheduler> scheduler;
    std::optional<RefineInFlight> refineInFlight;
    Cancellable refineWake;
    std::optional<RefineScheduler::TilePosition> pointerTile;
    int acksToDrop = 0;
    std::uint32_t frameID = 0;
    bool compression = true;
    std::map<std::uint32_t, double> sendTimes;

    HostStatus status_;
    long long statFrames = 0;
    long long statBytes = 0;
    long long statTiles = 0;
    double statEncodeTime = 0;
    double statRoundTrip = 0;
    long long statAcks = 0;
    long long statRefined = 0;
    Cancellable statsTimer;
};

} // namespace kestrova

#pragma once

#include "os/capture/CaptureBackend.h"
#include "os/capture/DamageTracker.h"
#include "os/capture/FramePool.h"
#include "os/capture/MirrorScaler.h"
#include "os/capture/ScreenArea.h"
#include "os/capture/SharedMemory.h"
#include "os/capture/XcbShmFetcher.h"
#include "os/dispatch/ParallelFor.h"
#include "os/x11/XcbConnection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The capture thread's side of an XcbCaptureStream: a connection of its own, the damage tracker saying what
// changed, the fetcher bringing pixels into pooled frames (or into the mirrored monitor's own copy that
// pictures are scaled from), and the loop that hands pictures and idle samples out.
class XcbCapturer {
public:
    XcbCapturer(std::string displayName, const CaptureDisplay& display,
                const CaptureConfiguration& configuration, CaptureBackend::StopHandler onStop,
                std::shared_ptr<ParallelFor> loop);
    ~XcbCapturer();
    XcbCapturer(const XcbCapturer&) = delete;
    XcbCapturer& operator=(const XcbCapturer&) = delete;

    // Set before the thread starts.
    CaptureStream::Output output;

    // Any thread: the loop ends soon after, and nothing more is delivered.
    void stop();
    // The capture thread: sets up, answers the completion, and captures until stopped or the server is lost.
    void run(const CaptureStream::Completion& completion);

private:
    enum class Outcome { delivered, nothingNew, waitingForFrame, failed };

    std::optional<std::string> setUp();
    std::optional<std::string> connect();
    std::optional<std::string> monitorOnScreen();
    std::optional<std::string> pictureHasSize();
    std::optional<std::string> prepareFrames();
    std::optional<std::string> prepareMirror();
    std::optional<std::string> watchDamage();
    std::vector<std::uint8_t> readProfile();

    void loop();
    bool drainEvents(bool queuedOnly);
    Outcome capture();
    bool takeDamage();
    bool prepare(FramePool::Frame& frame);
    void deliver(const CaptureSample& sample);
    void stopWithError(const std::string& description);

    const std::string displayName_;
    const CaptureDisplay display_;
    const CaptureConfiguration configuration_;
    const CaptureBackend::StopHandler onStop_;
    const std::shared_ptr<ParallelFor> loop_;
    std::atomic<bool> stopping_ = false;
    int wake_ = -1;

    // Everything below belongs to the capture thread.
    std::optional<XcbConnection> connection_;
    ScreenArea monitor_;
    std::shared_ptr<FramePool> pool_;
    std::optional<XcbShmFetcher> fetcher_;
    std::optional<DamageTracker> damage_;
    // Mirroring: the monitor at its own size, kept up to date, and how it maps into the pictures.
    std::unique_ptr<SharedMemory> sourceMemory_;
    PixelBuffer source_;
    std::uint32_t sourceSegment_ = 0;
    std::optional<MirrorScaler> scaler_;
    bool firstPicture_ = true;
};

} // namespace kestrova

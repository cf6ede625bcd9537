/*
 * Runs one capture from connecting to the last sample. setUp builds the parts in order, then the
 * loop turns damage events into pictures, spaces them by the frame interval and fills still times
 * with idle samples. Damage passes through takeDamage into the tracker, and capture brings a
 * pooled frame up to date from the screen or, when scaling, from the monitor's own copy. Other
 * threads reach the loop through the stop flag and the eventfd, so the rest of the state needs no
 * lock.
 */
#include "os/capture/XcbCapturer.h"

#include "os/capture/XcbCaptureRequirements.h"
#include "os/capture/XcbCaptureStream.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ThreadName.h"
#include "os/display/XcbMonitors.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr const char* threadName = "vessa.host.capture";
// An ICC profile is at most this big in the root window property (4 MiB).
constexpr std::uint32_t maxProfileLongs = 1024 * 1024;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

XcbCapturer::XcbCapturer(std::string displayName, const CaptureDisplay& display,
                         const CaptureConfiguration& configuration, CaptureBackend::StopHandler onStop,
                         std::shared_ptr<ParallelFor> loop)
    : displayName_(std::move(displayName)), display_(display), configuration_(configuration),
      onStop_(std::move(onStop)), loop_(std::move(loop)) {
    // The counter is never read back, so after a stop each poll returns at once. Should the
    // eventfd fail, poll skips the negative descriptor and a stop is noticed when the wait times
    // out.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

XcbCapturer::~XcbCapturer() {
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void XcbCapturer::stop() {
    // The flag is set before the write, so the loop that the write wakes finds it set.
    stopping_ = true;
    const std::uint64_t one = 1;
    if (wake_ >= 0) {
        [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    }
}

// The completion is called once, before any sample, with the error or nothing. A failed set-up is
// reported there and not to the stop handler, and the parts built so far are still released in
// order.
void XcbCapturer::run(const CaptureStream::Completion& completion) {
    ThreadName::setCurrent(threadName);

    const std::optional<std::string> error = setUp();
    completion(error);
    if (!error) {
        loop();
    }
    // Both talk through the connection.
    damage_.reset();
    fetcher_.reset();
    connection_.reset();
}

void XcbCapturer::deliver(const CaptureSample& sample) {
    // The flag is looked at just before the call; an output already running is not interrupted by
    // a stop.
    if (output && !stopping_) {
        output(sample);
    }
}

void XcbCapturer::stopWithError(const std::string& description) {
    // An end that was asked for is not reported as an error, even if the server goes away at the
    // same moment.
    if (!stopping_ && onStop_) {
        onStop_(description);
    }
}

// The order matters: the version checks come before damage is watched, monitorOnScreen fills the
// rectangle that the later steps use, and prepareFrames makes the fetcher and the pool that the
// mirror and the damage tracker need. The first error ends the set-up.
std::optional<std::string> XcbCapturer::setUp() {
    if (auto error = connect()) {
        return error;
    }
    using Requirement = std::optional<std::string> (*)(const XcbConnection&);
    for (const Requirement requirement :
         {&XcbCaptureRequirements::extensionsPresent, &XcbCaptureRequirements::shmRecentEnough,
          &XcbCaptureRequirements::xfixesRecentEnough, &XcbCaptureRequirements::damageRecentEnough,
          &XcbCaptureRequirements::pixelsAreBgra}) {
        if (auto error = requirement(*connection_)) {
            return error;
        }
    }
    using Step = std::optional<std::string> (XcbCapturer::*)();
    for (const Step step :
         {&XcbCapturer::monitorOnScreen, &XcbCapturer::pictureHasSize, &XcbCapturer::prepareFrames,
          &XcbCapturer::prepareMirror, &XcbCapturer::watchDamage}) {
        if (auto error = (this->*step)()) {
            return error;
        }
    }
    return std::nullopt;
}

std::optional<std::string> XcbCapturer::connect() {
    connection_ = XcbConnection::open(displayName_);
    if (!connection_) {
        return "Cannot connect to the X server";
    }
    return std::nullopt;
}

std::optional<std::string> XcbCapturer::monitorOnScreen() {
    monitor_ = {static_cast<int>(display_.frame.x), static_cast<int>(display_.frame.y),
                static_cast<int>(display_.frame.width), static_cast<int>(display_.frame.height)};
    return XcbCaptureRequirements::monitorOnScreen(*connection_, monitor_);
}

std::optional<std::string> XcbCapturer::pictureHasSize() {
    if (configuration_.width <= 0 || configuration_.height <= 0) {
        return "The requested picture has no size";
    }
    return std::nullopt;
}

std::optional<std::string> XcbCapturer::prepareFrames() {
    std::unique_ptr<ColourConverter> converter;
    // A native picture gets no converter, so its colours stay as the screen holds them.
    if (!configuration_.native) {
        converter = std::make_unique<ColourConverter>(readProfile());
    }
    fetcher_.emplace(*connection_, monitor_, std::move(converter), loop_);
    // One frame more than the queue depth, and never fewer than two: a depth of 3 gives 4 frames,
    // a depth of 0 gives 2.
    pool_ = FramePool::make(configuration_.width, configuration_.height,
                            std::max(1, configuration_.queueDepth) + 1);
    return std::nullopt;
}

std::optional<std::string> XcbCapturer::prepareMirror() {
    // A destination forces scaling even when the sizes agree, because it may cover just a part of
    // the picture.
    const bool scaled = configuration_.destination || configuration_.width != monitor_.width ||
                        configuration_.height != monitor_.height;
    if (!scaled) {
        return std::nullopt;
    }
    pixman_box32_t destination{0, 0, configuration_.width, configuration_.height};
    if (configuration_.destination) {
        const Rect& d = *configuration_.destination;
        // Edges are rounded, then held inside the picture. In a picture 1920 wide, -10.4 to 1930.2
        // becomes 0 to 1920, while 2000 to 2100 becomes 1920 to 1920, which is empty and refused
        // below.
        destination = {std::clamp(static_cast<int>(std::lround(d.minX())), 0, configuration_.width),
                       std::clamp(static_cast<int>(std::lround(d.minY())), 0, configuration_.height),
                       std::clamp(static_cast<int>(std::lround(d.maxX())), 0, configuration_.width),
                       std::clamp(static_cast<int>(std::lround(d.maxY())), 0, configuration_.height)};
    }
    if (destination.x1 >= destination.x2 || destination.y1 >= destination.y2) {
        return "The destination rectangle lies outside the picture";
    }
    const std::size_t bytesPerRow = static_cast<std::size_t>(monitor_.width) * 4;
    sourceMemory_ = SharedMemory::make(bytesPerRow * static_cast<std::size_t>(monitor_.height));
    if (!sourceMemory_ || !fetcher_->attach(*sourceMemory_, sourceSegment_)) {
        return "Cannot share memory with the X server";
    }
    source_ = {monitor_.width, monitor_.height, bytesPerRow, sourceMemory_->data()};
    scaler_.emplace(monitor_.width, monitor_.height, destination);
    return std::nullopt;
}

std::optional<std::string> XcbCapturer::watchDamage() {
    damage_ = DamageTracker::watch(*connection_, monitor_, pool_);
    if (!damage_) {
        return "Cannot watch the screen for changes";
    }
    return std::nullopt;
}

// Returns the bytes of the monitor's ICC profile from the root window, or none whenever a step
// fails, so a missing profile does not stop the set-up. Head 0 reads "_ICC_PROFILE", head 2 reads
// "_ICC_PROFILE_2".
std::vector<std::uint8_t> XcbCapturer::readProfile() {
    const auto displays = XcbMonitors::query(*connection_);
    if (!displays) {
        return {};
    }
    const auto it = std::find_if(displays->begin(), displays->end(),
                                 [&](const DisplayInfo& d) { return d.id == display_.displayID; });
    if (it == displays->end() || it->head < 0) {
        return {};
    }
    const std::string property = it->head == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(it->head);
    const xcb_atom_t atom = connection_->atom(property.c_str());
    if (atom == XCB_ATOM_NONE) {
        return {};
    }
    xcb_connection_t* c = connection_->get();
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection_->root(), atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxProfileLongs),
        nullptr));
    // A property that does not exist answers with format 0 and is caught here too. Bytes left over
    // mean a profile above the limit, which is dropped whole instead of being used cut off.
    if (!reply || reply->format != 8 || reply->bytes_after != 0) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return {bytes, bytes + xcb_get_property_value_length(reply.get())};
}

bool XcbCapturer::prepare(FramePool::Frame& frame) {
    // Segment 0 means not attached yet. A frame is attached at its first use and keeps its
    // segment; since attach may write an id before it fails, the 0 is put back.
    if (frame.segment == 0 && !fetcher_->attach(*frame.memory, frame.segment)) {
        frame.segment = 0;
        return false;
    }
    if (frame.fresh) {
        // Outside the destination nothing is ever drawn: it stays opaque black.
        for (int y = 0; y < frame.picture.height; ++y) {
            std::fill_n(reinterpret_cast<std::uint32_t*>(frame.picture.row(y)), frame.picture.width,
                        0xFF000000u);
        }
        frame.fresh = false;
    }
    return true;
}

// Reads until no event is left and tells whether the tracker took notice of any. With queuedOnly
// it sees just the events xcb has already read, without touching the socket.
bool XcbCapturer::drainEvents(bool queuedOnly) {
    xcb_connection_t* c = connection_->get();
    bool any = false;
    while (true) {
        XcbReply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(c)
                                                       : xcb_poll_for_event(c));
        if (!event) {
            return any;
        }
        if (damage_->notice(*event)) {
            any = true;
        }
    }
}

// False means a failure, not an absence of changes. Unscaled damage goes back to the tracker as it
// is; scaled damage first refreshes the source copy and is then mapped from monitor to picture
// coordinates.
bool XcbCapturer::takeDamage() {
    const std::optional<PixmanRegion> changed = damage_->take();
    if (!changed) {
        return false;
    }
    if (changed->empty()) {
        return true;
    }
    if (!scaler_) {
        damage_->add(*changed);
        return true;
    }
    // The mirrored monitor's own copy is always kept current; pictures are redrawn from it.
    if (!fetcher_->fetch(sourceSegment_, source_, changed->boxes())) {
        return false;
    }
    PixmanRegion mapped;
    for (const auto& box : changed->boxes()) {
        const pixman_box32_t out = scaler_->mapOutward(box);
        mapped.add(out.x1, out.y1, out.x2 - out.x1, out.y2 - out.y1);
    }
    damage_->add(mapped);
    return true;
}

XcbCapturer::Outcome XcbCapturer::capture() {
    // Damage tells only of changes, so the first picture needs the whole monitor fetched. The flag
    // falls once a picture is complete, so a first try that found no free frame starts over in
    // full.
    if (firstPicture_) {
        if (scaler_) {
            const pixman_box32_t whole{0, 0, monitor_.width, monitor_.height};
            if (!fetcher_->fetch(sourceSegment_, source_, std::span(&whole, 1))) {
                return Outcome::failed;
            }
        }
        damage_->startOver(configuration_.width, configuration_.height);
    }
    if (damage_->pending() && !takeDamage()) {
        return Outcome::failed;
    }
    if (damage_->nothingNew()) {
        return Outcome::nothingNew;
    }
    // Without a free frame the method leaves before the dirty rectangles are taken, so they are
    // still there for the next try.
    FramePool::Frame* frame = pool_->acquire();
    if (frame == nullptr) {
        return Outcome::waitingForFrame;
    }
    if (!prepare(*frame)) {
        return Outcome::failed;
    }
    // Only the frame's stale parts are redrawn. Each frame has its own stale region, as pooled
    // frames were last drawn at different times; the dirty rectangles are kept apart from it, in
    // the tracker.
    if (scaler_) {
        scaler_->draw(source_, frame->picture, frame->stale.boxes(), loop_.get());
    } else if (!fetcher_->fetch(frame->segment, frame->picture, frame->stale.boxes())) {
        return Outcome::failed;
    }
    frame->stale.clear();
    std::vector<Rect> dirty = damage_->takeDirtyRects();
    firstPicture_ = false;

    CaptureSample sample;
    sample.status = CaptureSample::FrameStatus::complete;
    sample.image = pool_->handOut(frame);
    sample.dirtyRects = std::move(dirty);
    deliver(sample);
    return Outcome::delivered;
}

// With an interval of 1/60 s and a picture at 10.000 s, the next is due at 10.0167 s. A change at
// 10.005 s sets wantPicture, poll waits 11.7 ms rounded up to 12, and the capture follows at about
// 10.017 s.
void XcbCapturer::loop() {
    xcb_connection_t* c = connection_->get();
    const double interval = std::max(0.0, configuration_.minimumFrameInterval);
    double lastSample = now();
    double nextPicture = 0;
    bool wantPicture = true; // the first one
    while (!stopping_) {
        // Reading the socket comes before the check, as it can be what reveals a lost connection.
        drainEvents(false);
        if (connection_->broken()) {
            stopWithError(XcbCaptureStream::connectionLost);
            return;
        }
        double t = now();
        wantPicture = wantPicture || damage_->pending();
        if (wantPicture && t >= nextPicture) {
            switch (capture()) {
            case Outcome::delivered:
                lastSample = t;
                // Counted from before the capture, so the time spent on the picture does not
                // lengthen the interval.
                nextPicture = t + interval;
                wantPicture = false;
                break;
            case Outcome::nothingNew:
                wantPicture = false;
                break;
            // The floor of 1/240 s, about 4.2 ms, keeps an interval of 0 from turning the retries
            // into a busy loop.
            case Outcome::waitingForFrame:
                // Every frame is held: try again a frame interval later; the damage is kept meanwhile.
                nextPicture = t + std::max(interval, 1.0 / 240);
                break;
            case Outcome::failed:
                // A lost server also makes fetches fail, so the connection is asked first to name
                // the right cause.
                stopWithError(connection_->broken() ? XcbCaptureStream::connectionLost
                                                    : "The display is no longer available");
                return;
            }
        }
        // The clock is read again because a capture may have taken a while.
        t = now();
        if (t - lastSample >= XcbCaptureStream::idleInterval) {
            CaptureSample idle;
            idle.status = CaptureSample::FrameStatus::idle;
            deliver(idle);
            lastSample = t;
        }
        // Requests without a reply may still sit in xcb's buffer and have to leave before the
        // thread sleeps.
        xcb_flush(c);
        // While waiting for replies, xcb may have read events off the socket into its queue. Poll
        // would not wake for those, so they are looked at before sleeping.
        if (drainEvents(true)) {
            wantPicture = true;
        }
        double wait = lastSample + XcbCaptureStream::idleInterval - t;
        if (wantPicture) {
            wait = std::min(wait, nextPicture - t);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        // Rounded up, since 0.4 ms cut to 0 would make the loop spin until the picture is due. A
        // time already past gives 0 and poll returns at once.
        const int timeoutMs = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000));
        ::poll(fds, 2, timeoutMs);
    }
}

} // namespace kestrova

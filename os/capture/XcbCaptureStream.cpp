#include "os/capture/XcbCaptureStream.h"

#include "os/capture/FramePool.h"
#include "os/capture/MirrorScaler.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ThreadName.h"
#include "os/display/XcbMonitors.h"
#include "os/x11/XcbConnection.h"
#include "os/x11/XcbReply.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace kestrova {

namespace {

constexpr const char* threadName = "vessa.host.capture";
// An ICC profile is at most this big in the root window property (4 MiB).
constexpr std::uint32_t maxProfileLongs = 1024 * 1024;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Band {
    int y1;
    int y2;
};

// The rows that hold any of the boxes, merged: pictures are fetched in whole rows so that the server
// writes each row straight to its place in the frame.
std::vector<Band> bandsOf(std::span<const pixman_box32_t> boxes) {
    std::vector<Band> bands;
    for (const auto& box : boxes) {
        bands.push_back({box.y1, box.y2});
    }
    std::sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return a.y1 < b.y1; });
    std::vector<Band> merged;
    for (const Band& band : bands) {
        if (!merged.empty() && band.y1 <= merged.back().y2) {
            merged.back().y2 = std::max(merged.back().y2, band.y2);
        } else {
            merged.push_back(band);
        }
    }
    return merged;
}

void makeOpaque(PixelBuffer& picture, int y1, int y2) {
    for (int y = y1; y < y2; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(picture.row(y));
        for (int x = 0; x < picture.width; ++x) {
            row[x] |= 0xFF000000u;
        }
    }
}

} // namespace

class XcbCaptureStream::Worker {
public:
    Worker(std::string displayName, const CaptureDisplay& display, const CaptureConfiguration& configuration,
           CaptureBackend::StopHandler onStop, std::shared_ptr<ParallelFor> loop)
        : displayName_(std::move(displayName)), display_(display), configuration_(configuration),
          onStop_(std::move(onStop)), loop_(std::move(loop)) {
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    ~Worker() {
        if (wake_ >= 0) {
            ::close(wake_);
        }
    }

    Output output;

    void stop() {
        stopping_ = true;
        const std::uint64_t one = 1;
        if (wake_ >= 0) {
            [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
        }
    }

    void run(const Completion& completion) {
        ThreadName::setCurrent(threadName);

        const std::optional<std::string> error = setUp();
        completion(error);
        if (!error) {
            loop();
        }
        connection_.reset();
    }

private:
    std::optional<std::string> setUp();
    std::vector<std::uint8_t> readProfile();
    void loop();
    bool drainEvents(bool queuedOnly);
    enum class Outcome { delivered, nothingNew, waitingForFrame, failed };
    Outcome capture();
    bool takeDamage();
    bool attach(FramePool::Frame& frame);
    bool attach(SharedMemory& memory, std::uint32_t& segment);
    bool fetch(std::uint32_t segment, PixelBuffer& target, std::span<const pixman_box32_t> boxes);
    void deliver(const CaptureSample& sample) {
        if (output && !stopping_) {
            output(sample);
        }
    }
    void stopWithError(const std::string& description) {
        if (!stopping_ && onStop_) {
            onStop_(description);
        }
    }

    const std::string displayName_;
    const CaptureDisplay display_;
    const CaptureConfiguration configuration_;
    const CaptureBackend::StopHandler onStop_;
    const std::shared_ptr<ParallelFor> loop_;
    std::atomic<bool> stopping_ = false;
    int wake_ = -1;

    // Everything below belongs to the capture thread.
    std::optional<XcbConnection> connection_;
    std::uint8_t damageEvent_ = 0;
    xcb_damage_damage_t damage_ = 0;
    xcb_xfixes_region_t region_ = 0;
    int monitorX_ = 0;
    int monitorY_ = 0;
    int monitorWidth_ = 0;
    int monitorHeight_ = 0;
    std::shared_ptr<FramePool> pool_;
    std::unique_ptr<ColourConverter> converter_;
    // Mirroring: the monitor at its own size, kept up to date, and how it maps into the pictures.
    std::unique_ptr<SharedMemory> sourceMemory_;
    PixelBuffer source_;
    std::uint32_t sourceSegment_ = 0;
    std::optional<MirrorScaler> scaler_;
    // Damage reported by the server and not yet taken.
    bool damaged_ = false;
    bool firstPicture_ = true;
    // What changed since the last picture handed out, in picture pixels.
    PixmanRegion sinceDelivered_;
};

std::optional<std::string> XcbCaptureStream::Worker::setUp() {
    connection_ = XcbConnection::open(displayName_);
    if (!connection_) {
        return "Cannot connect to the X server";
    }
    xcb_connection_t* c = connection_->get();
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    const xcb_query_extension_reply_t* damageData = xcb_get_extension_data(c, &xcb_damage_id);
    if (!xcb_get_extension_data(c, &xcb_shm_id)->present || !damageData->present ||
        !xcb_get_extension_data(c, &xcb_xfixes_id)->present) {
        return "The X server lacks the MIT-SHM, DAMAGE or XFIXES extension";
    }
    damageEvent_ = damageData->first_event;
    XcbReply<xcb_shm_query_version_reply_t> shm(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    XcbReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    XcbReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    if (!shm || (shm->major_version == 1 && shm->minor_version < 2) || !xfixes || xfixes->major_version < 2 ||
        !damage) {
        return "The X server's MIT-SHM, DAMAGE or XFIXES extension is too old";
    }

    // Pictures are B, G, R, A bytes: the screen must keep 32 bits per pixel with red in the third byte.
    const xcb_screen_t* screen = connection_->screen();
    bool fourBytes = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(c)); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == screen->root_depth) {
            fourBytes = it.data->bits_per_pixel == 32;
        }
    }
    bool rgbLayout = false;
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == screen->root_visual) {
                rgbLayout = visuals.data->red_mask == 0xFF0000 && visuals.data->green_mask == 0xFF00 &&
                            visuals.data->blue_mask == 0xFF;
            }
        }
    }
    if (!fourBytes || !rgbLayout || (screen->root_depth != 24 && screen->root_depth != 32)) {
        return "The X server's screen does not hold 8-bit RGB in 32-bit pixels";
    }

    monitorX_ = static_cast<int>(display_.frame.x);
    monitorY_ = static_cast<int>(display_.frame.y);
    monitorWidth_ = static_cast<int>(display_.frame.width);
    monitorHeight_ = static_cast<int>(display_.frame.height);
    if (monitorWidth_ <= 0 || monitorHeight_ <= 0 || monitorX_ < 0 || monitorY_ < 0 ||
        monitorX_ + monitorWidth_ > screen->width_in_pixels ||
        monitorY_ + monitorHeight_ > screen->height_in_pixels) {
        return "The display lies outside the X screen";
    }
    if (configuration_.width <= 0 || configuration_.height <= 0) {
        return "The requested picture has no size";
    }

    if (!configuration_.native) {
        converter_ = std::make_unique<ColourConverter>(readProfile());
    }
    pool_ = FramePool::make(configuration_.width, configuration_.height,
                            std::max(1, configuration_.queueDepth) + 1);

    const bool scaled = configuration_.destination || configuration_.width != monitorWidth_ ||
                        configuration_.height != monitorHeight_;
    if (scaled) {
        pixman_box32_t destination{0, 0, configuration_.width, configuration_.height};
        if (configuration_.destination) {
            const Rect& d = *configuration_.destination;
            destination = {std::clamp(static_cast<int>(std::lround(d.minX())), 0, configuration_.width),
                           std::clamp(static_cast<int>(std::lround(d.minY())), 0, configuration_.height),
                           std::clamp(static_cast<int>(std::lround(d.maxX())), 0, configuration_.width),
                           std::clamp(static_cast<int>(std::lround(d.maxY())), 0, configuration_.height)};
        }
        if (destination.x1 >= destination.x2 || destination.y1 >= destination.y2) {
            return "The destination rectangle lies outside the picture";
        }
        const std::size_t bytesPerRow = static_cast<std::size_t>(monitorWidth_) * 4;
        sourceMemory_ = SharedMemory::make(bytesPerRow * static_cast<std::size_t>(monitorHeight_));
        if (!sourceMemory_ || !attach(*sourceMemory_, sourceSegment_)) {
            return "Cannot share memory with the X server";
        }
        source_ = {monitorWidth_, monitorHeight_, bytesPerRow, sourceMemory_->data()};
        scaler_.emplace(monitorWidth_, monitorHeight_, destination);
    }

    damage_ = xcb_generate_id(c);
    region_ = xcb_generate_id(c);
    XcbReply<xcb_generic_error_t> failure(xcb_request_check(
        c, xcb_damage_create_checked(c, damage_, connection_->root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
    if (failure) {
        return "Cannot watch the screen for changes";
    }
    xcb_xfixes_create_region(c, region_, 0, nullptr);
    xcb_flush(c);
    return std::nullopt;
}

std::vector<std::uint8_t> XcbCaptureStream::Worker::readProfile() {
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
    if (!reply || reply->format != 8 || reply->bytes_after != 0) {
        return {};
    }
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return {bytes, bytes + xcb_get_property_value_length(reply.get())};
}

bool XcbCaptureStream::Worker::attach(SharedMemory& memory, std::uint32_t& segment) {
    xcb_connection_t* c = connection_->get();
    const int fd = memory.duplicateDescriptor();
    if (fd < 0) {
        return false;
    }
    segment = xcb_generate_id(c);
    // The request takes the descriptor and closes it once sent.
    XcbReply<xcb_generic_error_t> failure(xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 0)));
    return !failure;
}

bool XcbCaptureStream::Worker::attach(FramePool::Frame& frame) {
    if (frame.segment == 0 && !attach(*frame.memory, frame.segment)) {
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

bool XcbCaptureStream::Worker::fetch(std::uint32_t segment, PixelBuffer& target,
                                     std::span<const pixman_box32_t> boxes) {
    xcb_connection_t* c = connection_->get();
    const std::vector<Band> bands = bandsOf(boxes);
    std::vector<xcb_shm_get_image_cookie_t> cookies;
    for (const Band& band : bands) {
        cookies.push_back(xcb_shm_get_image(
            c, connection_->root(), static_cast<std::int16_t>(monitorX_),
            static_cast<std::int16_t>(monitorY_ + band.y1), static_cast<std::uint16_t>(monitorWidth_),
            static_cast<std::uint16_t>(band.y2 - band.y1), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment,
            static_cast<std::uint32_t>(band.y1 * target.bytesPerRow)));
    }
    bool ok = true;
    for (const auto& cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(c, cookie, &error));
        XcbReply<xcb_generic_error_t> owned(error);
        ok = ok && reply != nullptr;
    }
    if (!ok) {
        return false;
    }
    for (const Band& band : bands) {
        // The server leaves the fourth byte of a 24-bit pixel undefined; pictures are opaque.
        makeOpaque(target, band.y1, band.y2);
        if (converter_) {
            converter_->convert(target.data, target.bytesPerRow, 0, band.y1, target.width, band.y2 - band.y1,
                                loop_.get());
        }
    }
    return true;
}

bool XcbCaptureStream::Worker::drainEvents(bool queuedOnly) {
    xcb_connection_t* c = connection_->get();
    bool any = false;
    while (true) {
        XcbReply<xcb_generic_event_t> event(queuedOnly ? xcb_poll_for_queued_event(c)
                                                       : xcb_poll_for_event(c));
        if (!event) {
            return any;
        }
        if ((event->response_type & 0x7F) == damageEvent_ + XCB_DAMAGE_NOTIFY) {
            damaged_ = true;
            any = true;
        }
    }
}

bool XcbCaptureStream::Worker::takeDamage() {
    xcb_connection_t* c = connection_->get();
    // Subtracting before fetching: whatever is drawn from here on is reported again next time.
    xcb_damage_subtract(c, damage_, XCB_NONE, region_);
    XcbReply<xcb_xfixes_fetch_region_reply_t> reply(
        xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region_), nullptr));
    damaged_ = false;
    if (!reply) {
        return false;
    }
    PixmanRegion changed;
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(reply.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(reply.get());
    for (int i = 0; i < count; ++i) {
        changed.add(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    }
    changed.translate(-monitorX_, -monitorY_);
    changed.clipTo(0, 0, monitorWidth_, monitorHeight_);
    if (changed.empty()) {
        return true;
    }
    if (!scaler_) {
        pool_->markStale(changed);
        sinceDelivered_.add(changed);
        return true;
    }
    // The mirrored monitor's own copy is always kept current; pictures are redrawn from it.
    if (!fetch(sourceSegment_, source_, changed.boxes())) {
        return false;
    }
    PixmanRegion mapped;
    for (const auto& box : changed.boxes()) {
        const pixman_box32_t out = scaler_->mapOutward(box);
        mapped.add(out.x1, out.y1, out.x2 - out.x1, out.y2 - out.y1);
    }
    pool_->markStale(mapped);
    sinceDelivered_.add(mapped);
    return true;
}

XcbCaptureStream::Worker::Outcome XcbCaptureStream::Worker::capture() {
    if (firstPicture_) {
        if (scaler_) {
            const pixman_box32_t whole{0, 0, monitorWidth_, monitorHeight_};
            if (!fetch(sourceSegment_, source_, std::span(&whole, 1))) {
                return Outcome::failed;
            }
        }
        sinceDelivered_ = PixmanRegion(0, 0, configuration_.width, configuration_.height);
    }
    if (damaged_ && !takeDamage()) {
        return Outcome::failed;
    }
    if (sinceDelivered_.empty()) {
        return Outcome::nothingNew;
    }
    FramePool::Frame* frame = pool_->acquire();
    if (frame == nullptr) {
        return Outcome::waitingForFrame;
    }
    if (!attach(*frame)) {
        return Outcome::failed;
    }
    if (scaler_) {
        scaler_->draw(source_, frame->picture, frame->stale.boxes(), loop_.get());
    } else if (!fetch(frame->segment, frame->picture, frame->stale.boxes())) {
        return Outcome::failed;
    }
    frame->stale.clear();

    std::vector<Rect> dirty;
    for (const auto& box : sinceDelivered_.boxes()) {
        dirty.push_back({double(box.x1), double(box.y1), double(box.x2 - box.x1), double(box.y2 - box.y1)});
    }
    sinceDelivered_.clear();
    firstPicture_ = false;

    CaptureSample sample;
    sample.status = CaptureSample::FrameStatus::complete;
    sample.image = pool_->handOut(frame);
    sample.dirtyRects = std::move(dirty);
    deliver(sample);
    return Outcome::delivered;
}

void XcbCaptureStream::Worker::loop() {
    xcb_connection_t* c = connection_->get();
    const double interval = std::max(0.0, configuration_.minimumFrameInterval);
    double lastSample = now();
    double nextPicture = 0;
    bool wantPicture = true; // the first one
    while (!stopping_) {
        drainEvents(false);
        if (connection_->broken()) {
            stopWithError(connectionLost);
            return;
        }
        double t = now();
        wantPicture = wantPicture || damaged_;
        if (wantPicture && t >= nextPicture) {
            switch (capture()) {
            case Outcome::delivered:
                lastSample = t;
                nextPicture = t + interval;
                wantPicture = false;
                break;
            case Outcome::nothingNew:
                wantPicture = false;
                break;
            case Outcome::waitingForFrame:
                // Every frame is held: try again a frame interval later; the damage is kept meanwhile.
                nextPicture = t + std::max(interval, 1.0 / 240);
                break;
            case Outcome::failed:
                stopWithError(connection_->broken() ? connectionLost : "The display is no longer available");
                return;
            }
        }
        t = now();
        if (t - lastSample >= idleInterval) {
            CaptureSample idle;
            idle.status = CaptureSample::FrameStatus::idle;
            deliver(idle);
            lastSample = t;
        }
        xcb_flush(c);
        if (drainEvents(true)) {
            wantPicture = true;
        }
        double wait = lastSample + idleInterval - t;
        if (wantPicture) {
            wait = std::min(wait, nextPicture - t);
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        const int timeoutMs = static_cast<int>(std::ceil(std::max(0.0, wait) * 1000));
        ::poll(fds, 2, timeoutMs);
    }
}

XcbCaptureStream::XcbCaptureStream(std::string displayName, const CaptureDisplay& display,
                                   const CaptureConfiguration& configuration,
                                   CaptureBackend::StopHandler onStop, std::shared_ptr<ParallelFor> loop)
    : worker_(std::make_shared<Worker>(std::move(displayName), display, configuration, std::move(onStop),
                                       std::move(loop))) {}

XcbCaptureStream::~XcbCaptureStream() {
    worker_->stop();
    if (thread_.joinable()) {
        // Released from its own output (a holder let go there): the thread ends by itself, keeping the
        // worker alive until it does.
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

std::optional<std::string> XcbCaptureStream::addOutput(Output output) {
    if (worker_->output || thread_.joinable()) {
        return "The stream already has an output";
    }
    worker_->output = std::move(output);
    return std::nullopt;
}

void XcbCaptureStream::startCapture(Completion completion) {
    if (thread_.joinable()) {
        completion("The stream has already started");
        return;
    }
    thread_ =
        std::thread([worker = worker_, completion = std::move(completion)] { worker->run(completion); });
}

void XcbCaptureStream::stopCapture() {
    worker_->stop();
}

} // namespace kestrova

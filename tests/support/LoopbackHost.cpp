#include "tests/support/LoopbackHost.h"

namespace kestrova::test {

LoopbackHost::LoopbackHost(Setup setup) : setup_(std::move(setup)) {
    const std::uint32_t made = virtualDisplays_.nextID;
    const std::vector<DisplayInfo> listed{
        {1, {0, 0, 2560, 1440}, true, false, true, "Studio Screen", 0},
        {made,
         {2560, 0, static_cast<double>(setup_.viewerWidth), static_cast<double>(setup_.viewerHeight)},
         true,
         false,
         false,
         "Kestrova",
         1}};
    displays_.listed = listed;
    std::vector<CaptureDisplay> capturable;
    for (const DisplayInfo& info : listed) {
        capturable.push_back({info.id, info.bounds});
    }
    backend_->displays = capturable;
    // The display made for the viewer takes the profile the viewer offers.
    parts_.profiles.light(made);

    HostController::Deps deps =
        parts_.deps(setup_.folder, {}, {setup_.identity, setup_.pairedViewerKey, setup_.pairedViewerName});
    deps.captureBackend = backend_;
    deps.pointerSource = pointer_;
    deps.virtualDisplays = &virtualDisplays_;
    deps.displays = &displays_;
    parts_.start(std::move(deps));
}

LoopbackHost::~LoopbackHost() {
    parts_.release();
}

bool LoopbackHost::feed(
    const std::function<std::shared_ptr<const PixelBuffer>(int width, int height)>& paint) {
    std::shared_ptr<FakeStreamRecord> stream;
    parts_.main.sync([&] {
        if (!backend_->streams.empty() && !backend_->streams.back()->destroyed) {
            stream = backend_->streams.back();
        }
    });
    if (!stream) {
        return false;
    }
    CaptureSample sample;
    sample.status = CaptureSample::FrameStatus::complete;
    sample.image = paint(stream->configuration.width, stream->configuration.height);
    // A stream opened anew is a different record, so its first sample again carries no dirty
    // rectangles; an empty list means nothing changed. Holding fed_ keeps the old record's address
    // from being reused, which the comparison relies on.
    if (stream == fed_) {
        sample.dirtyRects = std::vector<Rect>();
    }
    fed_ = stream;
    stream->deliver(sample);
    return true;
}

bool LoopbackHost::capturesNatively() {
    bool native = false;
    parts_.main.sync([&] {
        native = !backend_->streams.empty() && !backend_->streams.back()->destroyed &&
                 backend_->streams.back()->configuration.native;
    });
    return native;
}

} // namespace kestrova::test

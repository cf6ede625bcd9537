#include "tests/support/LoopbackHost.h"

#include "host/capture/BC7Encoder.h"
#include "host/session/BC7FrameEncoder.h"
#include "os/crypto/Crypto.h"
#include "os/dnssd/AdvertisedListener.h"
#include "tests/fakes/FakeComputerName.h"

#include <chrono>
#include <thread>

namespace kestrova::test {

LoopbackHost::LoopbackHost(Setup setup) : setup_(std::move(setup)) {
    settings_ =
        std::make_unique<Settings>(setup_.folder / "settings.json", Arguments(), [](std::string_view) {});
    // Studio refines follow soon after a still picture.
    settings_->set("studioSettle", 0.05);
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
    profiles_.light(made);

    HostController::Deps deps;
    deps.main = &main_;
    deps.clock = &clock_;
    deps.settings = settings_.get();
    deps.makePairings = [this](const std::string&, const std::string&, const std::string& peersKey) {
        store_ =
            std::make_shared<PairingStore>(setup_.identity.rawRepresentation(), true, *settings_, peersKey);
        store_->add(setup_.pairedViewerKey, setup_.pairedViewerName);
        return store_;
    };
    deps.makeEncoder = [this] {
        return std::make_shared<BC7FrameEncoder>(std::make_shared<BC7Encoder>(pool_));
    };
    deps.encodeWorker = &worker_;
    deps.parallel = pool_;
    deps.serverEnvironment.makeListener = [this](std::uint16_t, const TcpParameters& parameters,
                                                 const std::optional<Listener::Service>&) {
        auto listener =
            std::make_unique<AdvertisedListener>(0, parameters, std::nullopt, TcpListener::Scope::loopback);
        port_ = listener->port();
        return listener;
    };
    deps.serverEnvironment.computerName = std::make_shared<FakeComputerName>();
    deps.serverEnvironment.clock = &clock_;
    deps.serverEnvironment.crypto = &systemCrypto();
    deps.captureBackend = backend_;
    deps.pointerSource = pointer_;
    deps.makeAudio = [this] { return SystemAudio::make(tap_, clock_); };
    deps.virtualDisplays = &virtualDisplays_;
    deps.displays = &displays_;
    deps.permission = &permission_;
    deps.colourEnvironment = {setup_.folder, &systemCrypto(), &profiles_};
    main_.sync([&] {
        controller_ = HostController::make(std::move(deps));
        controller_->start();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LoopbackHost::~LoopbackHost() {
    std::shared_ptr<HostController> last;
    main_.sync([&] { last = std::move(controller_); });
    // Released off both queues: the controller ends its own core queue.
    last.reset();
}

bool LoopbackHost::feed(
    const std::function<std::shared_ptr<const PixelBuffer>(int width, int height)>& paint) {
    std::shared_ptr<FakeStreamRecord> stream;
    main_.sync([&] {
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
    if (stream == fed_) {
        sample.dirtyRects = std::vector<Rect>();
    }
    fed_ = stream;
    stream->deliver(sample);
    return true;
}

} // namespace kestrova::test

/*
 * Builds the X11, PulseAudio, settings and queue objects behind the host controller and hands them
 * over in one Deps value. The constructor creates what has to last, and deps() passes several of
 * these on as raw pointers, so this object must outlive whatever uses them. The thread pool is
 * shared instead, and encoders, pairing stores and audio come from factories that run when called.
 * Colour profiles fall back to an implementation that refuses everything when the display offers
 * none.
 */
#include "host/controller/standard/StandardControllerParts.h"

#include "core/platform/Log.h"
#include "host/capture/BC7Encoder.h"
#include "host/session/BC7FrameEncoder.h"
#include "os/audio/PulseSoundTap.h"
#include "os/capture/SessionCapturePermission.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/computername/SystemComputerName.h"
#include "os/crypto/Crypto.h"
#include "os/dispatch/SerialQueue.h"
#include "os/dispatch/ThreadPool.h"
#include "os/display/XcbDisplays.h"
#include "os/display/XcbVirtualDisplays.h"
#include "os/dnssd/AdvertisedListener.h"
#include "os/pointer/XcbPointerSource.h"
#include "os/screenprofile/XcbDisplayProfiles.h"
#include "os/settings/XdgFolders.h"
#include "os/standard/Standard.h"
#include "os/standard/StandardSettings.h"

#include <algorithm>
#include <thread>

namespace kestrova {

namespace {

// Where the X server has no RandR monitors to give profiles: no display takes one, so capture and
// stream stay in Display P3.
class NoDisplayProfiles final : public DisplayProfiles {
public:
    // Since assign() takes nothing on, the restore calls have nothing to undo.
    bool has(std::uint32_t) override { return false; }
    bool assign(std::uint32_t, std::span<const std::uint8_t>) override { return false; }
    std::optional<std::vector<std::uint8_t>> current(std::uint32_t) override { return std::nullopt; }
    void restore(std::uint32_t) override {}
    void restoreAll() override {}
    void restoreEarlierRun() override {}
};

} // namespace

// hardware_concurrency() may return 0 when the count is unknown, so the pool gets at least one
// thread. The later initialisers read displayName_, not the parameter, which has been moved from
// by then.
StandardControllerParts::StandardControllerParts(Queue& main, std::string displayName)
    : main_(main), displayName_(std::move(displayName)),
      pool_(
          std::make_shared<ThreadPool>(static_cast<int>(std::max(1U, std::thread::hardware_concurrency())))),
      encodeWorker_(std::make_unique<SerialQueue>("vessa.host.encode")),
      displays_(std::make_unique<XcbDisplays>(displayName_, main)),
      virtualDisplays_(std::make_unique<XcbVirtualDisplays>(displayName_)),
      permission_(std::make_unique<SessionCapturePermission>()) {
    // Without a state folder this path stays empty and is handed to open() like that.
    std::filesystem::path profilesState;
    if (const auto state = XdgFolders::stateHome()) {
        profilesState = *state / StandardSettings::bundleIdentifier() / "display-profiles";
    }
    profiles_ = XcbDisplayProfiles::open(displayName_, profilesState);
    // From here on profiles_ is never null, which the notice hook below and deps() rely on.
    if (!profiles_) {
        profiles_ = std::make_unique<NoDisplayProfiles>();
    }
    profiles_->onNotice = [](const std::string& line) { Log::line(line); };
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
StandardControllerParts::~StandardControllerParts() = default;

// Each call makes a new capture backend and pointer source, while the displays, encode worker and
// profiles are the same objects every time.
HostController::Deps StandardControllerParts::deps() {
    HostController::Deps deps;
    deps.main = &main_;
    deps.clock = &Standard::monotonicClock();
    deps.settings = &StandardSettings::get();
    deps.makePairings = [](const std::string& service, const std::string& label,
                           const std::string& peersKey) {
        return Standard::pairingStore(service, label, peersKey);
    };
    // The lambda holds its own share of the pool, so the encoders it makes do not depend on this
    // object for their threads.
    deps.makeEncoder = [pool = pool_]() -> std::shared_ptr<FrameEncoder> {
        return std::make_shared<BC7FrameEncoder>(std::make_shared<BC7Encoder>(pool));
    };
    deps.encodeWorker = encodeWorker_.get();
    deps.parallel = pool_;
    deps.serverEnvironment.makeListener = AdvertisedListener::maker();
    deps.serverEnvironment.computerName = std::make_shared<SystemComputerName>();
    deps.serverEnvironment.clock = &Standard::monotonicClock();
    deps.serverEnvironment.crypto = &systemCrypto();
    deps.viewerUpdate = ViewerUpdate::bundled();
    deps.captureBackend = std::make_shared<XcbCaptureBackend>(displayName_, pool_);
    deps.pointerSource = std::make_shared<XcbPointerSource>(displayName_);
    deps.makeAudio = [] {
        PulseSoundTap::Options options;
        // Looked up whenever audio is made; without a state folder the option keeps its default.
        if (const auto state = XdgFolders::stateHome()) {
            options.stateFile = *state / StandardSettings::bundleIdentifier() / "system-audio-tap";
        }
        auto tap = std::make_shared<PulseSoundTap>(options);
        tap->onNotice = [](const std::string& line) { Log::line(line); };
        return SystemAudio::make(std::move(tap), Standard::monotonicClock());
    };
    deps.virtualDisplays = virtualDisplays_.get();
    deps.displays = displays_.get();
    deps.permission = permission_.get();
    deps.colourEnvironment = ColourProfile::standardEnvironment(profiles_.get());
    return deps;
}

} // namespace kestrova

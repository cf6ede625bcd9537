/*
 * Assembles a host from real queues, settings and encoder plus fakes for what depends on the
 * machine, and sees it through start and release. The factories in deps run later and write the
 * store and port back into this object, so it has to outlive the controller. The usual order is
 * deps, start, release; the destructor releases again in case the test did not.
 */
#include "tests/support/HostParts.h"

#include "host/capture/BC7Encoder.h"
#include "host/session/BC7FrameEncoder.h"
#include "os/crypto/Crypto.h"
#include "os/dnssd/AdvertisedListener.h"
#include "tests/fakes/FakeComputerName.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

bool waitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked once more after the loop, so a condition met during the last sleep still counts.
    return done();
}

} // namespace

HostParts::~HostParts() {
    release();
}

HostController::Deps HostParts::deps(const std::filesystem::path& folder,
                                     const std::vector<std::string>& arguments, Pairing pairing) {
    // Stored in the object because the pairing factory below reads it after this call has
    // returned.
    pairing_ = std::move(pairing);
    settings =
        std::make_unique<Settings>(folder / "settings.json", Arguments(arguments), [](std::string_view) {});
    settings->set("studioSettle", 0.05);
    HostController::Deps made;
    made.main = &main;
    made.core = &core;
    made.clock = &clock;
    made.settings = settings.get();
    made.makePairings = [this](const std::string&, const std::string&, const std::string& peersKey) {
        store =
            std::make_shared<PairingStore>(pairing_.identity.rawRepresentation(), true, *settings, peersKey);
        // Paired before this run, as an earlier session would have left it.
        store->add(pairing_.viewerKey, pairing_.viewerName);
        return store;
    };
    made.makeEncoder = [this] {
        return std::make_shared<BC7FrameEncoder>(std::make_shared<BC7Encoder>(pool));
    };
    made.encodeWorker = &worker;
    made.parallel = pool;
    made.serverEnvironment.makeListener = [this](std::uint16_t, const TcpParameters& parameters,
                                                 const std::optional<Listener::Service>&) {
        // Port 0 lets the system choose a free port, whatever port the host asked for. The number
        // chosen is published just below, and start waits for it.
        auto listener =
            std::make_unique<AdvertisedListener>(0, parameters, std::nullopt, TcpListener::Scope::loopback);
        port = listener->port();
        return listener;
    };
    made.serverEnvironment.computerName = std::make_shared<FakeComputerName>();
    made.serverEnvironment.clock = &clock;
    made.serverEnvironment.crypto = &systemCrypto();
    made.makeAudio = [this] { return SystemAudio::make(tap, clock); };
    made.permission = &permission;
    made.colourEnvironment = {folder, &systemCrypto(), &profiles};
    return made;
}

void HostParts::start(HostController::Deps deps) {
    // The controller is made and started on the main queue, and start goes on only once that is
    // done.
    main.sync([&] {
        controller = HostController::make(std::move(deps));
        controller->start();
    });
    waitUntil([this] { return port != 0; });
}

void HostParts::release() {
    // The weak pointer watches for destruction without keeping the controller alive. With no
    // controller it is empty and counts as expired, so a second release passes straight through.
    std::weak_ptr<HostController> watch;
    std::shared_ptr<HostController> last;
    main.sync([&] {
        watch = controller;
        // Taken out of the member on the main queue but dropped outside it, so this thread's
        // reference does not delay the wait below.
        last = std::move(controller);
    });
    last.reset();
    // Whichever queue dropped it last has finished destroying it once a task queued after that one runs.
    EXPECT_TRUE(waitUntil([&] { return watch.expired(); })) << "the host's controller was never released";
    for (SerialQueue* queue : {&core, &main, &worker}) {
        queue->sync([] {});
    }
}

} // namespace kestrova::test

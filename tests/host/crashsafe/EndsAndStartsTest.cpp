// The controller's part in leaving nothing broken: what it puts back at launch, how its streaming side
// ends, and a session that can never be captured.

#include "host/controller/HostControllerPort.h"
#include "tests/host/controller/ControllerHarness.h"
#include "tests/host/controller/DisplayHarness.h"
#include "tests/host/session/ScriptedViewer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ControllerHarness;
using test::DisplayHarness;
using test::makeHello;
using test::modernFeatures;
using Viewer = test::BasicScriptedViewer<ControllerHarness>;

constexpr const char* refusal = "Wayland sessions are not supported";

std::unique_ptr<Viewer> knownViewer(ControllerHarness& h) {
    auto viewer = std::make_unique<Viewer>(h);
    h.store->add(viewer->publicKey(), "Desk");
    Hello hello = makeHello("Desk", modernFeatures);
    hello.pixelWidth = 1280;
    hello.pixelHeight = 800;
    hello.scale = 1;
    viewer->open(true, hello);
    h.run();
    return viewer;
}

TEST(LaunchRestore, WhatAnEarlierRunLeftIsPutBackOffTheMainQueueBeforeAnyViewer) {
    ControllerHarness h;
    h.make();
    h.controller->start();
    // Nothing on the main queue: sound on its own queue, profiles and displays on the core queue.
    h.main.runDue();
    EXPECT_EQ(h.tap->earlierRunRestores, 0);
    EXPECT_EQ(h.profiles.earlierRunRestores, 0);
    EXPECT_EQ(h.virtualDisplays.record->leftoverRemovals, 0);
    h.audioQueue.runDue();
    EXPECT_EQ(h.tap->earlierRunRestores, 1);
    // The core queue puts the desktop back before the server listens there.
    EXPECT_TRUE(h.listeners.empty());
    h.queue.runDue();
    EXPECT_EQ(h.profiles.earlierRunRestores, 1);
    EXPECT_EQ(h.virtualDisplays.record->leftoverRemovals, 1);
    h.run();
    ASSERT_FALSE(h.listeners.empty());
    EXPECT_TRUE(h.listener().started);

    const auto viewer = knownViewer(h);
    EXPECT_EQ(h.virtualDisplays.record->plans.size(), 1U);
    EXPECT_EQ(h.tap->earlierRunRestores + h.profiles.earlierRunRestores, 2) << "once per launch";
}

TEST(Teardown, AfterShutDownNothingQueuedHoldsOrReachesTheStreamingSide) {
    ControllerHarness h;
    h.makeAndStart();
    int statuses = 0;
    int pairingRequests = 0;
    h.controller->onStatus = [&](const HostStatus&) { ++statuses; };
    h.controller->onPairingRequest = [&](const VessaServer::PairingRequest&) { ++pairingRequests; };
    const auto viewer = knownViewer(h);
    ASSERT_TRUE(h.controller->pipeline().isStreaming());
    const std::weak_ptr<VessaServer> server = h.controller->server().weak_from_this();
    const std::weak_ptr<StreamPipeline> pipeline = h.controller->pipeline().weak_from_this();

    bool quit = false;
    h.controller->prepareToQuit([&] { quit = true; });
    h.advance(1.5);
    ASSERT_TRUE(quit);
    // A publication waits on the main queue as the event loop ends, and a tick is due on the core queue.
    h.queue.async([pipeline] { pipeline.lock()->publish(); });
    h.queue.runDue();
    const int before = statuses;
    h.controller->shutDown();
    EXPECT_TRUE(server.expired()) << "the server and its listener went on the core queue";
    EXPECT_TRUE(pipeline.expired());

    h.advance(5);
    EXPECT_EQ(statuses, before) << "publications and ticks after the end reach nobody";
    // Operations after the end are answered by nothing, and never reach what is gone.
    h.controller->setMirroring(true, false);
    h.controller->answerPairing(1, true);
    h.controller->pauseStreaming();
    h.run();
    EXPECT_EQ(pairingRequests, 0);
    h.controller.reset();
    h.run();
}

TEST(Teardown, ThePortEndsTheStreamingSideWhenTheProgramLetsGoOfIt) {
    ControllerHarness h;
    h.makeAndStart();
    const std::weak_ptr<VessaServer> server = h.controller->server().weak_from_this();
    // Work that still holds the controller when the program lets go of its port.
    const std::shared_ptr<HostController> held = h.controller;
    auto port = std::make_unique<HostControllerPort>(std::move(h.controller));
    port.reset();
    EXPECT_TRUE(server.expired());
    EXPECT_FALSE(held->mirroring());
}

// XWayland: every viewer that connects is told (log and status, each arrival having cleared the last
// one's), and nothing is made on the X server, whichever way the user switches.
TEST(WaylandSession, EveryViewerHearsTheRefusalAndNoDisplayIsEverMade) {
    for (const bool mirroring : {false, true}) {
        SCOPED_TRACE(mirroring ? "mirroring at first" : "extending at first");
        DisplayHarness h(mirroring);
        h.permission.refusal = refusal;
        for (int viewer = 1; viewer <= 2; ++viewer) {
            h.connect(DisplayHarness::hello(1920, 1080, 1, "Viewer " + std::to_string(viewer)));
            EXPECT_EQ(h.session->reports.size(), static_cast<std::size_t>(viewer));
            for (const bool on : {!mirroring, mirroring, !mirroring}) {
                h.manager->setMirroring(on, false);
                h.run();
            }
            h.manager->restartCapture();
            h.manager->displaysReconfigured();
            h.advance(1);
            h.disconnect();
            h.advance(120);
        }
        EXPECT_EQ(h.session->reports, (std::vector<std::string>{refusal, refusal}));
        EXPECT_TRUE(h.virtualDisplays.record->plans.empty());
        EXPECT_TRUE(h.backend->streams.empty());
        EXPECT_TRUE(h.session->begins.empty());
    }
}

TEST(WaylandSession, TheControllerSaysWhyForTheInterface) {
    ControllerHarness h;
    h.makeAndStart();
    EXPECT_EQ(h.controller->sessionRefusal(), std::nullopt);
    h.permission.refusal = refusal;
    EXPECT_EQ(h.controller->sessionRefusal(), refusal);
}

} // namespace
} // namespace kestrova

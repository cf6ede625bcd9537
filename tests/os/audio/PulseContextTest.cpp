/*
 * Connects to a private PulseAudio server and checks the connection's life: ready after connect, a
 * reason given when there is no server, and one failure report when the server dies. Queries run
 * under the context's lock, and wait returns once the callback signals or the connection is lost.
 */
#include "os/audio/PulseContext.h"

#include "tests/support/PulseServer.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <pulse/introspect.h>
#include <thread>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using namespace std::chrono_literals;

constexpr auto generous = 10s;

std::string defaultSink(PulseContext& pulse) {
    struct Answer {
        PulseContext* pulse;
        std::string sink;
    } answer{&pulse, {}};
    // Held across the query and the wait. The answer lives on this stack, which is sound because
    // the callback fills it before wait returns.
    PulseContext::Lock lock(pulse);
    const bool done = pulse.wait(pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* result = static_cast<Answer*>(data);
            if (info != nullptr && info->default_sink_name != nullptr) {
                result->sink = info->default_sink_name;
            }
            // Signalled even when info is null, or the waiting side would not wake after a failed
            // query; the sink name then stays empty.
            result->pulse->signal();
        },
        &answer));
    EXPECT_TRUE(done);
    return answer.sink;
}

TEST(PulseContext, TalksToTheServerItWasGiven) {
    auto server = test::PulseServer::start({"speakers", "headphones"});
    if (!server) {
        GTEST_SKIP() << "pulseaudio is not available";
    }
    std::string error;
    auto pulse = PulseContext::connect("kestrova test", server->address(), generous, &error);
    ASSERT_NE(pulse, nullptr) << error << server->log();
    EXPECT_TRUE(pulse->isReady());
    EXPECT_EQ(defaultSink(*pulse), "speakers");
}

TEST(PulseContext, ANonexistentServerIsRefusedWithTheReason) {
    test::TempFolder folder;
    std::string error;
    auto pulse =
        PulseContext::connect("kestrova test", "unix:" + (folder / "nothing").string(), generous, &error);
    EXPECT_EQ(pulse, nullptr);
    EXPECT_NE(error.find("pa_context_connect failed with "), std::string::npos) << error;
}

TEST(PulseContext, ReportsTheServerGoingAwayOnceAndStopsWaiting) {
    auto server = test::PulseServer::start();
    if (!server) {
        GTEST_SKIP() << "pulseaudio is not available";
    }
    auto pulse = PulseContext::connect("kestrova test", server->address(), generous);
    ASSERT_NE(pulse, nullptr);
    // Atomic because the handler runs on another thread than the loop that reads it.
    std::atomic<int> failures{0};
    {
        // The lock keeps the handler from being called while it is being set.
        PulseContext::Lock lock(*pulse);
        pulse->onFailed = [&failures] { ++failures; };
    }
    server->kill();
    const auto deadline = std::chrono::steady_clock::now() + generous;
    while (failures == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(pulse->isReady());

    // An operation on a dead connection must not hang its caller.
    PulseContext::Lock lock(*pulse);
    EXPECT_FALSE(pulse->wait(pa_context_get_server_info(
        pulse->context(), [](pa_context*, const pa_server_info*, void*) {}, nullptr)));
}

} // namespace
} // namespace kestrova

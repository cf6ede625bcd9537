#include "viewer/audio/DetachedSoundOutput.h"

#include "tests/support/LogCapture.h"

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

// The player's output as the session's queue sees it when the sound server hangs: starts and stops come
// back at once, and a stop keeps its promise even while the real start is still waiting.

namespace kestrova {
namespace {

using namespace std::chrono_literals;

// An output whose start waits until the test lets it answer, as one facing a hung sound server does.
class HeldOutput final : public SoundOutput {
public:
    std::promise<void> entered;
    bool answer = true;

    void release() {
        const std::lock_guard hold(lock_);
        released_ = true;
        changed_.notify_all();
    }

    bool start(int, Pull pull) override {
        entered.set_value();
        std::unique_lock hold(lock_);
        changed_.wait(hold, [this] { return released_; });
        given_ = pull;
        pull_ = std::move(pull);
        return answer;
    }

    void stop() override {
        const std::lock_guard hold(lock_);
        pull_ = nullptr;
    }

    // The output's real-time thread asking for frames; false when it has no pull. `late`: with the pull
    // its start was given even after a stop, as a callback already under way would.
    bool pullOnce(float* out, bool late = false) {
        Pull pull;
        {
            const std::lock_guard hold(lock_);
            pull = late ? given_ : pull_;
        }
        if (!pull) {
            return false;
        }
        pull(1, out);
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool released_ = false;
    Pull pull_;
    Pull given_;
};

TEST(DetachedSoundOutput, AStartThatWaitsForTheServerHoldsUpNeitherTheCallerNorItsStop) {
    auto held = std::make_unique<HeldOutput>();
    HeldOutput& output = *held;
    auto entered = output.entered.get_future();
    DetachedSoundOutput detached(std::move(held));
    int pulls = 0;
    EXPECT_TRUE(detached.start(48000, [&](std::size_t, float* out) {
        ++pulls;
        out[0] = out[1] = 0.5F;
    }));
    ASSERT_EQ(entered.wait_for(60s), std::future_status::ready); // the real start is waiting now
    detached.stop();                                             // returns while it still waits

    // Once the server answers, the stopped start's pulls never reach the owner.
    output.release();
    float frame[2] = {9.0F, 9.0F};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!output.pullOnce(frame, true) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pulls, 0);
    EXPECT_EQ(frame[0], 0.0F); // silence in its place
}

TEST(DetachedSoundOutput, AStartThatFailsIsLoggedAndPlaysNothing) {
    test::LogCapture log;
    auto held = std::make_unique<HeldOutput>();
    HeldOutput& output = *held;
    output.answer = false;
    output.release();
    auto entered = output.entered.get_future();
    {
        DetachedSoundOutput detached(std::move(held));
        EXPECT_TRUE(detached.start(48000, [](std::size_t, float*) {}));
        ASSERT_EQ(entered.wait_for(60s), std::future_status::ready);
    } // waits for the start under way
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Audio: the sound output didn\u2019t start; no sound from the host"});
}

TEST(DetachedSoundOutput, ARunningOutputPullsFromTheOwnerUntilStopped) {
    auto held = std::make_unique<HeldOutput>();
    HeldOutput& output = *held;
    output.release();
    auto entered = output.entered.get_future();
    DetachedSoundOutput detached(std::move(held));
    int pulls = 0;
    detached.start(48000, [&](std::size_t, float*) { ++pulls; });
    ASSERT_EQ(entered.wait_for(60s), std::future_status::ready);
    float frame[2] = {};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!output.pullOnce(frame) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pulls, 1);
    detached.stop();
    EXPECT_TRUE(output.pullOnce(frame, true)); // a callback under way as the stop comes: silence
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(frame[0], 0.0F);
}

} // namespace
} // namespace kestrova

#include "viewer/audio/AudioPlayer.h"

#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

// This program's own operator new counts what the current thread allocates while it is watched.
namespace {
thread_local bool watching = false;
thread_local std::size_t allocations = 0;
} // namespace

void* operator new(std::size_t size) {
    if (watching) {
        ++allocations;
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

// Inlined into callers (as GCC does at -O1 and up), the free() below looks to GCC like the wrong way to
// give back a block from operator new, which here is malloc()'s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace kestrova {
namespace {

// The output's thread must never wait for the allocator, nor the session's queue hold the lock while it
// does: taking samples and every path of the callback (waiting, playing, ramping, a dropout) allocate
// nothing.
TEST(AudioPlayerRealTime, TakingSamplesAndRenderingAllocateNothing) {
    AudioPlayer player(nullptr);
    player.configure(AudioFormat{48000, 2});
    const std::vector<std::uint8_t> block(480 * 4, 0x11);
    std::vector<float> out(1024 * 2);

    watching = true;
    for (int i = 0; i < 3; ++i) {
        player.enqueue(block);
        player.render(256, out.data()); // waiting for the target
    }
    player.enqueue(block);
    player.render(256, out.data()); // playing
    player.setTargetGain(0);
    player.render(1024, out.data());
    player.render(1024, out.data()); // runs dry: a dropout
    player.render(0, out.data());
    const auto status = player.status();
    watching = false;

    EXPECT_EQ(allocations, 0U);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->underruns, 1);
}

} // namespace
} // namespace kestrova

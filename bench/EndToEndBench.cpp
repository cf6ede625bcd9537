// The whole system's speed from end to end: both programs as built in Release, set up as the end-to-end test
// sets them up (tests/e2e), inside a private network namespace. Not a Google Benchmark: every figure comes
// from the programs' screens and logs. Each is printed beside a limit measured in the same run, so figures
// from a noisy machine still compare:
//   - a change of 1 to 4 tiles on the host's monitor: time to its first appearance on the viewer's screen
//     and to pixel-exact (median, 95th percentile), beside the cost of one look at the viewer's screen;
//   - pictures shown on the viewer's screen a second while a 1920x1080 region changes every frame (each
//     picture carries a frame counter, read back off the viewer's screen), beside the pictures the viewer
//     decoded (its statistics) and the pictures drawn a second (the most the host could capture);
//   - host and viewer CPU time per shown and per decoded picture, and bytes on the wire per picture;
//   - a still 2560x1440 desktop: time to first appearance and to pixel-exact.
// Run: bash bench/e2e-bench.sh (needs root, like the end-to-end test).

#include "bench/Figures.h"
#include "bench/FrameCounter.h"
#include "bench/InsideANamespace.h"
#include "bench/ShownPictures.h"
#include "tests/e2e/EndToEndSystem.h"
#include "tests/e2e/ScreenGrab.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using bench::cpuSeconds;
using bench::percentile;
using bench::seconds;

std::vector<std::uint32_t> words(const test::TestPicture& picture) {
    std::vector<std::uint32_t> pixels(picture.pixels.size());
    std::transform(picture.pixels.begin(), picture.pixels.end(), pixels.begin(),
                   [](std::uint32_t p) { return p & 0x00FFFFFFU; });
    return pixels;
}

bool same(const test::TestPicture& a, const test::TestPicture& b) {
    if (a.width != b.width || a.height != b.height) {
        return false;
    }
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (((a.pixels[i] ^ b.pixels[i]) & 0x00FFFFFFU) != 0) {
            return false;
        }
    }
    return true;
}

struct Running {
    test::EndToEndSystem system;
    std::optional<test::XClient> hostX;
    Rect monitor;
};

// Both programs streaming to a viewer of the given size, the host's pointer out of the way.
std::unique_ptr<Running> start(int width, int height) {
    auto running = std::make_unique<Running>();
    running->system.width = width;
    running->system.height = height;
    std::string problem;
    if (!running->system.prepare(problem)) {
        std::fprintf(stderr, "setting up failed: %s\n", problem.c_str());
        return nullptr;
    }
    auto client = test::XClient::connect(running->system.hostScreen->display());
    if (!client) {
        return nullptr;
    }
    running->hostX.emplace(std::move(*client));
    running->hostX->blankCursor();
    running->hostX->warp(5, 5);
    if (!running->system.startHost() || !running->system.startViewer()) {
        return nullptr;
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!running->system.viewer->waitForLine(
            [&](const std::string& line) { return line.starts_with("Streaming " + size + " from "); },
            120s)) {
        std::fprintf(stderr, "the viewer never streamed\n%s", running->system.logs().c_str());
        return nullptr;
    }
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
        if (auto area =
                test::ScreenGrab::monitorBeside(running->system.hostScreen->display(), width, height)) {
            running->monitor = *area;
            return running;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "no monitor appeared on the host\n");
    return nullptr;
}

test::TestPicture viewerRegion(Running& r, int x, int y, int width, int height) {
    auto shown = test::ScreenGrab::read(r.system.viewerScreen->display(), x, y, width, height);
    return shown ? *shown : test::TestPicture();
}

void put(Running& r, const test::TestPicture& picture, int x, int y) {
    r.hostX->put(static_cast<int>(r.monitor.x) + x, static_cast<int>(r.monitor.y) + y, picture.width,
                 picture.height, words(picture));
}

// Draws the whole picture and waits until the viewer shows it exactly; times to first change and to exact.
std::optional<std::pair<double, double>> showWhole(Running& r, const test::TestPicture& picture) {
    const test::TestPicture before = viewerRegion(r, 0, 0, picture.width, picture.height);
    const auto t0 = Clock::now();
    put(r, picture, 0, 0);
    std::optional<double> first;
    const auto deadline = t0 + 120s;
    while (Clock::now() < deadline) {
        const test::TestPicture shown = viewerRegion(r, 0, 0, picture.width, picture.height);
        const double t = seconds(Clock::now() - t0);
        if (!first && !same(shown, before)) {
            first = t;
        }
        if (same(shown, picture)) {
            return std::make_pair(first.value_or(t), t);
        }
    }
    return std::nullopt;
}

int latency(Running& r) {
    const int width = r.system.width;
    const int height = r.system.height;
    if (!showWhole(r, test::photoPicture(width, height, 5))) {
        std::fprintf(stderr, "the base picture never arrived\n");
        return 1;
    }
    test::TestRandom random(17);
    std::vector<double> firsts;
    std::vector<double> exacts;
    std::vector<double> looks;
    for (int round = 0; round < 40; ++round) {
        const int tiles = 1 + round % 4;
        const int x = 64 * random.below(width / 64 - tiles);
        const int y = 64 * random.below(height / 64 - 1);
        test::TestPicture change(64 * tiles, 64);
        for (auto& p : change.pixels) {
            p = random.colour();
        }
        const test::TestPicture before = viewerRegion(r, x, y, change.width, change.height);
        const auto t0 = Clock::now();
        put(r, change, x, y);
        std::optional<double> first;
        bool exact = false;
        while (!exact && Clock::now() < t0 + 20s) {
            const auto lookStart = Clock::now();
            const test::TestPicture shown = viewerRegion(r, x, y, change.width, change.height);
            const auto lookEnd = Clock::now();
            looks.push_back(seconds(lookEnd - lookStart));
            if (!first && !same(shown, before)) {
                first = seconds(lookEnd - t0);
            }
            if (same(shown, change)) {
                exact = true;
                exacts.push_back(seconds(lookEnd - t0));
            }
        }
        if (first) {
            firsts.push_back(*first);
        }
        // Settled before the next change, so one change is measured at a time.
        std::this_thread::sleep_for(600ms);
    }
    std::printf("1-4 tile change, to first appearance: median %.1f ms, p95 %.1f ms (%zu of 40)\n",
                percentile(firsts, 0.5) * 1e3, percentile(firsts, 0.95) * 1e3, firsts.size());
    std::printf("1-4 tile change, to pixel-exact:      median %.1f ms, p95 %.1f ms (%zu of 40)\n",
                percentile(exacts, 0.5) * 1e3, percentile(exacts, 0.95) * 1e3, exacts.size());
    std::printf("  limit: one look at the viewer's screen takes median %.2f ms; a 60 Hz frame is 16.7 ms\n",
                percentile(looks, 0.5) * 1e3);
    return 0;
}

// "Viewer: 59.5 fps, 212 Mbit/s…" lines logged after `skip` lines: their mean fps and Mbit/s.
std::pair<double, double> viewerRates(const std::vector<std::string>& lines, std::size_t skip) {
    double fps = 0;
    double mbits = 0;
    int count = 0;
    for (std::size_t i = skip; i < lines.size(); ++i) {
        double f = 0;
        double m = 0;
        if (std::sscanf(lines[i].c_str(), "Viewer: %lf fps, %lf Mbit/s", &f, &m) == 2) {
            fps += f;
            mbits += m;
            ++count;
        }
    }
    return count > 0 ? std::make_pair(fps / count, mbits / count) : std::make_pair(0.0, 0.0);
}

int throughput(Running& r) {
    const int width = r.system.width;
    const int height = r.system.height;
    const test::TestPicture pictures[] = {test::photoPicture(width, height, 1),
                                          test::photoPicture(width, height, 2)};
    const std::vector<std::uint32_t> photos[] = {words(pictures[0]), words(pictures[1])};
    // Each picture carries its number, so the pictures that reach the viewer's screen can be counted there.
    constexpr int counterX = 64;
    constexpr int counterY = 64;
    std::atomic<std::uint32_t> number{0};
    auto watcher =
        bench::ShownPictures::watch(r.system.viewerScreen->display(), counterX, counterY, 1, number);
    if (!watcher) {
        std::fprintf(stderr, "the viewer's screen cannot be watched\n");
        return 1;
    }
    std::vector<std::uint32_t> drawn;
    const std::size_t linesBefore = r.system.viewer->lines().size();
    const double hostBefore = cpuSeconds(r.system.host->pid());
    const double viewerBefore = cpuSeconds(r.system.viewer->pid());
    const auto t0 = Clock::now();
    auto next = t0;
    while (Clock::now() < t0 + 12s) {
        const std::uint32_t n = number.load() + 1;
        drawn = photos[n % 2];
        bench::FrameCounter::draw(drawn, width, counterX, counterY, n);
        number.store(n);
        r.hostX->put(static_cast<int>(r.monitor.x), static_cast<int>(r.monitor.y), width, height, drawn);
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    const double elapsed = seconds(Clock::now() - t0);
    const std::uint32_t shownCount = watcher->shown();
    const double hostCpu = cpuSeconds(r.system.host->pid()) - hostBefore;
    const double viewerCpu = cpuSeconds(r.system.viewer->pid()) - viewerBefore;
    const auto looks = watcher->looks();
    watcher.reset();
    // The statistics lines come every 2 s; the first one after the start may cover the still screen.
    std::this_thread::sleep_for(2500ms);
    const auto lines = r.system.viewer->lines();
    const auto [fps, mbits] = viewerRates(lines, std::min(lines.size(), linesBefore + 1));
    const double drawnRate = number.load() / elapsed;
    const double shown = shownCount / elapsed;
    std::printf("%dx%d changing every frame: %.1f pictures/s shown on the viewer's screen, %.1f decoded, "
                "%.1f drawn (shown/drawn %.2f, decoded/shown %.2f; %llu looks at the screen)\n",
                width, height, shown, fps, drawnRate, drawnRate > 0 ? shown / drawnRate : 0,
                shown > 0 ? fps / shown : 0, static_cast<unsigned long long>(looks));
    if (shownCount > 0) {
        std::printf("  CPU per shown picture: host %.1f ms, viewer %.1f ms\n", hostCpu / shownCount * 1e3,
                    viewerCpu / shownCount * 1e3);
    }
    const double decoded = fps * elapsed;
    if (decoded > 0) {
        std::printf("  CPU per decoded picture: host %.1f ms, viewer %.1f ms\n", hostCpu / decoded * 1e3,
                    viewerCpu / decoded * 1e3);
        std::printf(
            "  bytes on the wire per decoded picture: %.0f KB (%.0f Mbit/s; a raw picture is %.0f KB)\n",
            mbits * 1e6 / 8 / fps / 1024, mbits, width * height * 4.0 / 1024);
    }
    return 0;
}

int still(Running& r) {
    const auto times = showWhole(r, test::uiPicture(r.system.width, r.system.height, 11));
    if (!times) {
        std::fprintf(stderr, "the still picture never arrived exactly\n");
        return 1;
    }
    std::printf("still %dx%d desktop: first appearance %.0f ms, pixel-exact %.0f ms (ratio %.2f)\n",
                r.system.width, r.system.height, times->first * 1e3, times->second * 1e3,
                times->first > 0 ? times->second / times->first : 0);
    return 0;
}

int inside() {
    int status = 0;
    {
        auto r = start(1920, 1080);
        if (!r) {
            return 1;
        }
        status |= latency(*r);
        status |= throughput(*r);
    }
    {
        auto r = start(2560, 1440);
        if (!r) {
            return 1;
        }
        status |= still(*r);
    }
    return status;
}

} // namespace

int main() {
    if (bench::insideANamespace()) {
        return inside();
    }
    return bench::rerunInsideANamespace();
}

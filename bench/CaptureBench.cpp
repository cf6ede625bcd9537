#include "os/capture/MirrorScaler.h"
#include "os/capture/XcbCaptureBackend.h"
#include "os/capture/XcbShmFetcher.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ThreadPool.h"
#include "tests/support/XClient.h"
#include "tests/support/XvfbServer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;

std::shared_ptr<ThreadPool> sharedPool() {
    static auto pool = std::make_shared<ThreadPool>(ThreadPool::defaultThreadCount());
    return pool;
}

// A capture stream of a whole Xvfb screen that keeps only the newest picture; pictures as fast as they
// come (no frame interval), so that one iteration measures drawing plus capturing, nothing else.
class LiveCapture {
public:
    LiveCapture(int width, int height, bool native) {
        server = test::XvfbServer::start(width, height);
        if (!server) {
            return;
        }
        client = test::XClient::connect(server->display());
        backend = std::make_shared<XcbCaptureBackend>(server->display(), sharedPool());
        CaptureConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.native = native;
        configuration.minimumFrameInterval = 0;
        stream =
            backend->makeStream({client->connection().atom("screen"), {0, 0, double(width), double(height)}},
                                configuration, [](const std::string&) {});
        stream->addOutput([this](const CaptureSample& sample) {
            if (!sample.image) {
                return;
            }
            std::lock_guard guard(lock);
            latest = sample.image;
            changed.notify_all();
        });
        stream->startCapture([](const std::optional<std::string>&) {});
        // The server's framebuffer and the frames are touched for the first time here, not in a measurement.
        for (std::uint32_t grey : {0x101010u, 0x202020u, 0x303030u}) {
            client->fill(0, 0, width, height, grey);
            waitFor(width - 1, height - 1, grey);
        }
    }

    bool ready() const { return stream != nullptr; }

    // Waits for a picture whose pixel at (x, y) has the 0xRRGGBB colour, give or take a level of colour
    // conversion.
    bool waitFor(int x, int y, std::uint32_t rgb) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] {
            if (!latest) {
                return false;
            }
            const std::uint32_t got = reinterpret_cast<const std::uint32_t*>(latest->row(y))[x];
            for (int shift : {0, 8, 16}) {
                const int a = static_cast<int>((got >> shift) & 0xFF);
                const int b = static_cast<int>((rgb >> shift) & 0xFF);
                if (a - b > 1 || b - a > 1) {
                    return false;
                }
            }
            return true;
        });
    }

    std::unique_ptr<test::XvfbServer> server;
    std::optional<test::XClient> client;
    std::shared_ptr<XcbCaptureBackend> backend;
    std::unique_ptr<CaptureStream> stream;
    std::mutex lock;
    std::condition_variable changed;
    std::shared_ptr<const PixelBuffer> latest;
};

LiveCapture& live(int width, int height, bool native) {
    static std::map<std::tuple<int, int, bool>, std::unique_ptr<LiveCapture>> captures;
    auto& capture = captures[{width, height, native}];
    if (!capture) {
        capture = std::make_unique<LiveCapture>(width, height, native);
    }
    return *capture;
}

// The server filling the whole screen alone: the part of the next figure that is not capture.
void fullScreenFillOnly(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    auto& capture = live(width, height, true);
    if (!capture.ready()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::uint32_t colour = 1;
    for (auto _ : state) {
        capture.client->fill(0, 0, width, height, colour++ & 0xFFFFFF);
    }
}
BENCHMARK(fullScreenFillOnly)
    ->Args({1920, 1080})
    ->Args({5120, 2880})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A full-screen change until its picture arrives: the server's fill, damage, the shared-memory fetch.
void fullFrameCapture(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool native = state.range(2) != 0;
    auto& capture = live(width, height, native);
    if (!capture.ready()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::uint32_t colour = 1;
    for (auto _ : state) {
        // Greys keep their value in Display P3, so the same colour can be waited for either way.
        const std::uint32_t grey = (colour++ % 250 + 2) * 0x010101;
        capture.client->fill(0, 0, width, height, grey);
        if (!capture.waitFor(width - 1, height - 1, grey)) {
            state.SkipWithError("the picture never arrived");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(fullFrameCapture)
    ->Args({1920, 1080, 1})
    ->Args({5120, 2880, 1})
    ->Args({1920, 1080, 0})
    ->Args({5120, 2880, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A 64 × 64 change somewhere on a 5120 × 2880 screen until its picture arrives.
void smallRectangleCapture(benchmark::State& state) {
    auto& capture = live(5120, 2880, true);
    if (!capture.ready()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    std::uint32_t i = 0;
    for (auto _ : state) {
        ++i;
        const int x = static_cast<int>(i * 797 % (5120 - 64));
        const int y = static_cast<int>(i * 331 % (2880 - 64));
        const std::uint32_t colour = (i * 0x10101u + 0x123456u) & 0xFFFFFF;
        capture.client->fill(x, y, 64, 64, colour);
        if (!capture.waitFor(x + 63, y + 63, colour)) {
            state.SkipWithError("the picture never arrived");
            return;
        }
    }
}
BENCHMARK(smallRectangleCapture)->UseRealTime()->Unit(benchmark::kMicrosecond);

struct Buffer {
    Buffer(int width, int height) : bytes(static_cast<std::size_t>(width) * height * 4, 0x7F) {
        picture = {width, height, static_cast<std::size_t>(width) * 4, bytes.data()};
    }
    std::vector<std::uint8_t> bytes;
    PixelBuffer picture;
};

// A whole mirrored display scaled into a 5120 × 2880 picture.
void mirrorScaling(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const pixman_box32_t destination{static_cast<std::int32_t>(state.range(2)), 0,
                                     static_cast<std::int32_t>(5120 - state.range(2)), 2880};
    Buffer source(width, height);
    Buffer output(5120, 2880);
    MirrorScaler scaler(width, height, destination);
    const bool parallel = state.range(3) != 0;
    for (auto _ : state) {
        scaler.draw(source.picture, output.picture, std::span(&destination, 1),
                    parallel ? sharedPool().get() : nullptr);
    }
    state.SetItemsProcessed(state.iterations() * (destination.x2 - destination.x1) * 2880);
}
BENCHMARK(mirrorScaling)
    ->Args({1920, 1080, 0, 1})
    ->Args({1440, 900, 256, 1})
    ->Args({1440, 900, 256, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Colour conversion of a dirty area to Display P3 from an sRGB display: tables and a matrix, or LittleCMS's
// own pipeline, on the pool or on one thread.
void displayP3Conversion(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool parallel = state.range(2) != 0;
    const auto method =
        state.range(3) != 0 ? ColourConverter::Method::littleCms : ColourConverter::Method::fastest;
    Buffer area(width, height);
    for (std::size_t i = 0; i < area.bytes.size(); ++i) {
        area.bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    }
    const ColourConverter converter({}, method);
    state.SetLabel(converter.usesTables() ? "tables" : "LittleCMS");
    for (auto _ : state) {
        converter.convert(area.bytes.data(), area.picture.bytesPerRow, 0, 0, width, height,
                          parallel ? sharedPool().get() : nullptr);
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(displayP3Conversion)
    ->ArgNames({"width", "height", "pool", "littleCms"})
    ->Args({256, 256, 0, 0})
    ->Args({256, 256, 0, 1})
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 0, 1})
    ->Args({5120, 2880, 0, 0})
    ->Args({5120, 2880, 1, 0})
    ->Args({5120, 2880, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The fetcher alone on a still 5120 × 2880 screen: the server's copy into shared memory, then making the
// pixels opaque (and converting them) on the pool or on one thread. Boxes: the whole screen, a 64 × 64
// change, or a full-width band of the same 64 rows, which is what a small change used to cost.
void shmFetch(benchmark::State& state) {
    constexpr int width = 5120;
    constexpr int height = 2880;
    static const auto server = test::XvfbServer::start(width, height);
    static const auto connection =
        server ? XcbConnection::open(server->display()) : std::optional<XcbConnection>{};
    static const auto memory = SharedMemory::make(std::size_t{width} * height * 4);
    if (!connection || !memory) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    const int shape = static_cast<int>(state.range(0));
    const bool converted = state.range(1) != 0;
    const bool parallel = state.range(2) != 0;
    std::shared_ptr<ParallelFor> loop;
    if (parallel) {
        loop = sharedPool();
    }
    XcbShmFetcher fetcher(
        *connection, {0, 0, width, height},
        converted ? std::make_unique<ColourConverter>(std::span<const std::uint8_t>{}) : nullptr, loop);
    std::uint32_t segment = 0;
    if (!fetcher.attach(*memory, segment)) {
        state.SkipWithError("the server refused the memory");
        return;
    }
    PixelBuffer target{width, height, std::size_t{width} * 4, memory->data()};
    const pixman_box32_t boxes[] = {{0, 0, width, height}, {1000, 1000, 1064, 1064}, {0, 1000, width, 1064}};
    const pixman_box32_t box = boxes[shape];
    for (auto _ : state) {
        if (!fetcher.fetch(segment, target, std::span(&box, 1))) {
            state.SkipWithError("the fetch failed");
            return;
        }
    }
    state.counters["bytesPerFetch"] =
        static_cast<double>(fetcher.fetchedBytes()) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * (box.x2 - box.x1) * (box.y2 - box.y1));
}
BENCHMARK(shmFetch)
    ->ArgNames({"shape", "p3", "pool"})
    ->Args({0, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({1, 0, 1})
    ->Args({2, 0, 1})
    ->Args({1, 1, 1})
    ->Args({2, 1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

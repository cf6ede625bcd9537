#include "bench/WidgetBenchApplication.h"
#include "core/messages/StreamConfig.h"
#include "viewer/renderer/RendererWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;

const StreamConfig fiveK{5120, 2880, 1, StreamColour::displayP3}; // 80 × 45 = 3600 tiles

QApplication& application() {
    return bench::widgetBenchApplication("renderer_bench", 2560, 1600);
}

// A frame decoded into a pooled buffer, here made directly: the draw pass is what is measured.
DecodedFrame frame(std::uint32_t id, TileFormat format, std::uint32_t tiles, unsigned seed) {
    auto buffer = std::make_shared<TileBuffer>(static_cast<std::size_t>(format.bytes) * tiles);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < buffer->capacity(); ++i) {
        buffer->pointer()[i] = static_cast<std::uint8_t>(random());
    }
    if (format == TileFormat::bc7) {
        // Mode 6 blocks, the encoder's most common kind, with random endpoints and indices.
        for (std::size_t block = 0; block < buffer->capacity(); block += 16) {
            buffer->pointer()[block] = static_cast<std::uint8_t>(0x40 | (buffer->pointer()[block] & 0x80));
        }
    }
    buffer->exact = format != TileFormat::bc7;
    std::vector<std::uint32_t> indices(tiles);
    for (std::uint32_t k = 0; k < tiles; ++k) {
        indices[k] = format == TileFormat::bc7 ? k : (k * 56) % 3600;
    }
    return DecodedFrame{id, std::move(indices), std::move(buffer), 0, format, TileGrid::of(fiveK)};
}

void finish() {
    QOpenGLContext::currentContext()->functions()->glFinish();
}

// One draw pass taking a full 5K BC7 frame and a refine of 64 exact tiles, with (paint:1) or without the
// paint of the 2560 × 1440 window that follows it (scaled; converted from Display P3, or native:1 as it
// is), each waiting until the GPU has finished.
void BM_DrawPassFull5KFrameAnd64ExactTiles(benchmark::State& state) {
    application();
    RendererWidget widget;
    widget.resize(2560, 1440);
    widget.show();
    while (!widget.isValid()) {
        QCoreApplication::processEvents();
    }
    StreamConfig config = fiveK;
    config.colour = state.range(1) != 0 ? StreamColour::native : StreamColour::displayP3;
    widget.renderer().setPendingConfig(config);
    widget.drawPassNow();
    const DecodedFrame full = frame(1, TileFormat::bc7, 3600, 1);
    const DecodedFrame refine = frame(2, TileFormat::bgra, 64, 2);
    const bool paint = state.range(0) != 0;
    for (auto _ : state) {
        widget.renderer().appendPendingFrame(full);
        widget.renderer().appendPendingFrame(refine);
        widget.drawPassNow();
        widget.makeCurrent();
        if (paint) {
            // What paintGL does, into the widget's framebuffer; showing it on screen is the toolkit's part.
            widget.renderer().render(2560, 1440);
        }
        finish();
        widget.doneCurrent();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(3600 * 4096 + 64 * 16384));
    state.counters["tiles"] = benchmark::Counter(static_cast<double>(state.iterations()) * (3600 + 64),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawPassFull5KFrameAnd64ExactTiles)
    ->ArgNames({"paint", "native"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

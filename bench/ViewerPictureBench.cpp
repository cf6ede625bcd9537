#include "bench/WidgetBenchApplication.h"
#include "core/messages/StreamConfig.h"
#include "viewer/renderer/RendererWidget.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWindow>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

namespace {

using namespace kestrova;

const StreamConfig hd{1920, 1080, 1, StreamColour::displayP3}; // 30 × 17 = 510 tiles

QApplication& application() {
    return bench::widgetBenchApplication("viewer_picture_bench", 1920, 1080);
}

// Random mode 6 blocks (the encoder's most common kind) for the first `tiles` tiles of the stream.
DecodedFrame frame(std::uint32_t id, std::uint32_t tiles, unsigned seed) {
    auto buffer = std::make_shared<TileBuffer>(static_cast<std::size_t>(TileFormat::bc7.bytes) * tiles);
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < buffer->capacity(); ++i) {
        buffer->pointer()[i] = static_cast<std::uint8_t>(random());
    }
    for (std::size_t block = 0; block < buffer->capacity(); block += 16) {
        buffer->pointer()[block] = static_cast<std::uint8_t>(0x40 | (buffer->pointer()[block] & 0x80));
    }
    std::vector<std::uint32_t> indices(tiles);
    for (std::uint32_t k = 0; k < tiles; ++k) {
        indices[k] = k;
    }
    return DecodedFrame{id, std::move(indices), std::move(buffer), 0, TileFormat::bc7, TileGrid::of(hd)};
}

struct Screen {
    QApplication& app = application(); // before any widget
    RendererWidget widget;

    explicit Screen(StreamColour colour) {
        widget.resize(1920, 1080);
        widget.show();
        while (!widget.isValid() || widget.windowHandle() == nullptr || !widget.windowHandle()->isExposed()) {
            QCoreApplication::processEvents();
        }
        StreamConfig config = hd;
        config.colour = colour;
        widget.renderer().setPendingConfig(config);
        widget.renderer().setPendingCursorImage(
            CursorImage{32, 32, 0, 0, std::vector<std::uint8_t>(32 * 32 * 4, 200)});
        widget.renderer().setCursor(CursorState{100, 100, true});
        widget.renderer().appendPendingFrame(frame(1, 510, 1));
        show();
    }

    // A picture as the viewer shows it: the pending work taken, then painted and put on the X screen.
    void show(bool paint = true) {
        widget.drawPassNow();
        if (paint) {
            widget.paintNow();
        }
    }
};

// Viewer CPU (every thread of the process, llvmpipe's included) for each picture shown at 1920 × 1080,
// 1:1: a frame of `tiles` changed BC7 tiles, Display P3 (native:0) or native colour; paint:0 takes the
// frames in without painting (the uploads alone).
void BM_PictureShown(benchmark::State& state) {
    Screen screen(state.range(1) != 0 ? StreamColour::native : StreamColour::displayP3);
    const DecodedFrame frames[] = {frame(2, static_cast<std::uint32_t>(state.range(0)), 2),
                                   frame(3, static_cast<std::uint32_t>(state.range(0)), 3)};
    std::size_t turn = 0;
    for (auto _ : state) {
        screen.widget.renderer().appendPendingFrame(frames[turn++ % 2]);
        screen.show(state.range(2) != 0);
    }
}
BENCHMARK(BM_PictureShown)
    ->ArgNames({"tiles", "native", "paint"})
    ->Args({1, 0, 1})
    ->Args({35, 0, 1})
    ->Args({510, 0, 1})
    ->Args({510, 1, 1})
    ->Args({510, 0, 0})
    ->Args({35, 1, 1})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Only the pointer moves.
void BM_PointerMoveShown(benchmark::State& state) {
    Screen screen(StreamColour::displayP3);
    float x = 100;
    for (auto _ : state) {
        x = x > 1800 ? 100 : x + 7;
        screen.widget.renderer().setCursor(CursorState{x, 500, true});
        screen.show();
    }
}
BENCHMARK(BM_PointerMoveShown)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// Encodes a raw BGRA picture (width * height * 4 bytes, rows tight) into the BC7 tiles of a stream of that
// size, as a forced full pass does, and writes the encoder's whole block buffer: tile after tile, 4096 bytes
// each. Usage: bc7_encode <input.bgra> <width> <height> <output.bc7>
#include "core/messages/ProtocolError.h"
#include "host/capture/BC7Encoder.h"
#include "os/dispatch/ThreadPool.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string_view>

namespace {

bool parseSide(std::string_view text, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0 && value <= 16384;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    int width = 0;
    int height = 0;
    if (argc != 5 || !parseSide(argv[2], width) || !parseSide(argv[3], height)) {
        std::cerr << "usage: bc7_encode <input.bgra> <width> <height> <output.bc7>  (sides 1 to 16384)\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    if (pixels.size() != expected) {
        std::cerr << argv[1] << " holds " << pixels.size() << " bytes, " << width << "x" << height
                  << " BGRA needs " << expected << "\n";
        return 1;
    }
    try {
        BC7Encoder encoder(std::make_shared<ThreadPool>(ThreadPool::defaultThreadCount()));
        encoder.configure(width, height);
        encoder.setForceFull(true);
        const auto start = std::chrono::steady_clock::now();
        const auto changes =
            encoder.encode({pixels.data(), width, height, static_cast<std::size_t>(width) * 4}, std::nullopt);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoder.blocks().data()),
                  static_cast<std::streamsize>(encoder.blocks().size()));
        if (!out) {
            std::cerr << "cannot write " << argv[4] << "\n";
            return 1;
        }
        std::fprintf(stderr, "%u tiles (%dx%d) encoded in %.1f ms\n",
                     static_cast<unsigned>(changes.changed.size()), encoder.tilesX(), encoder.tilesY(),
                     took.count());
    } catch (const ProtocolError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

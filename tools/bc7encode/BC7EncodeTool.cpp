// Encodes a raw BGRA picture (width * height * 4 bytes, rows tight) into the BC7 tiles of a stream of that
// size, as a forced full pass does, and writes the encoder's whole block buffer: tile after tile, 4096 bytes
// each. Usage: bc7_encode [--threads N] <input.bgra> <width> <height> <output.bc7>
// --threads sets the threads of the pass, the calling one included (default: one per processor), so that
// a pass can be timed on one core.
#include "core/messages/ProtocolError.h"
#include "host/capture/BC7Encoder.h"
#include "os/dispatch/ThreadPool.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

bool parseNumber(std::string_view text, int& value, int most) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0 && value <= most;
}

constexpr int kMostThreads = 1024;

const char* const kUsage = "usage: bc7_encode [--threads N] <input.bgra> <width> <height> <output.bc7>\n"
                           "  (sides 1 to 16384; threads 1 to 1024, by default one per processor)\n";

} // namespace

int main(int argc, char** argv) {
    using namespace kestrova;
    int threads = ThreadPool::defaultThreadCount();
    std::vector<std::string_view> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--threads") {
            if (i + 1 == argc || !parseNumber(argv[i + 1], threads, kMostThreads)) {
                std::cerr << kUsage;
                return 2;
            }
            ++i;
        } else {
            positional.push_back(arg);
        }
    }
    int width = 0;
    int height = 0;
    if (positional.size() != 4 || !parseNumber(positional[1], width, 16384) ||
        !parseNumber(positional[2], height, 16384)) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string input(positional[0]);
    const std::string output(positional[3]);
    std::ifstream in(input, std::ios::binary);
    const std::vector<std::uint8_t> pixels((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    const std::size_t expected = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    if (!in.good() && !in.eof()) {
        std::cerr << "cannot read " << input << "\n";
        return 1;
    }
    if (pixels.size() != expected) {
        std::cerr << input << " holds " << pixels.size() << " bytes, " << width << "x" << height
                  << " BGRA needs " << expected << "\n";
        return 1;
    }
    try {
        BC7Encoder encoder(std::make_shared<ThreadPool>(threads));
        encoder.configure(width, height);
        encoder.setForceFull(true);
        const auto start = std::chrono::steady_clock::now();
        const auto changes =
            encoder.encode({pixels.data(), width, height, static_cast<std::size_t>(width) * 4}, std::nullopt);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(encoder.blocks().data()),
                  static_cast<std::streamsize>(encoder.blocks().size()));
        if (!out) {
            std::cerr << "cannot write " << output << "\n";
            return 1;
        }
        std::fprintf(stderr, "%u tiles (%dx%d) encoded in %.1f ms on %d thread%s\n",
                     static_cast<unsigned>(changes.changed.size()), encoder.tilesX(), encoder.tilesY(),
                     took.count(), threads, threads == 1 ? "" : "s");
    } catch (const ProtocolError& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}

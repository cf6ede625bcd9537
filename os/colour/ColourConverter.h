#pragma once

#include "os/dispatch/ParallelFor.h"

#include <cstdint>
#include <memory>
#include <span>

namespace kestrova {

// Converts BGRA pixels from a display's colour to Display P3 in place. The X server does no colour
// management, so pictures leave in Display P3 only after passing through here.
class ColourConverter {
public:
    // How pixels are converted: through tables and a matrix when the display's profile allows it, or always
    // through LittleCMS's own pipeline (the reference the tables are held to).
    enum class Method { fastest, littleCms };

    // From the display profile given as ICC bytes; no bytes, or bytes that are not a usable RGB profile,
    // mean the display is taken to be sRGB.
    explicit ColourConverter(std::span<const std::uint8_t> sourceProfile, Method method = Method::fastest);
    ~ColourConverter();
    ColourConverter(const ColourConverter&) = delete;
    ColourConverter& operator=(const ColourConverter&) = delete;

    // True when the given profile was not used and the source counts as sRGB.
    bool sourceIsSrgb() const { return sourceIsSrgb_; }
    // True when pixels go through tables and a matrix rather than LittleCMS.
    bool usesTables() const;

    // The rectangle (x, y, width, height) of a buffer of four bytes per pixel, B G R A, rows bytesPerRow
    // apart. Alpha bytes are left as they are. Rows run in parallel on `loop` when one is given.
    void convert(std::uint8_t* pixels, std::size_t bytesPerRow, int x, int y, int width, int height,
                 ParallelFor* loop = nullptr) const;

private:
    struct State;
    std::unique_ptr<State> state_;
    bool sourceIsSrgb_ = true;
};

} // namespace kestrova

#pragma once

#include "os/capture/PixelBuffer.h"
#include "os/capture/ScreenArea.h"
#include "os/capture/SharedMemory.h"
#include "os/colour/ColourConverter.h"
#include "os/dispatch/ParallelFor.h"
#include "os/x11/XcbConnection.h"

#include <cstdint>
#include <memory>
#include <pixman.h>
#include <span>

namespace kestrova {

// Brings one monitor's pixels from the root window into memory the X server writes to directly (MIT-SHM
// over memfd), so no picture is copied through the socket. Pictures come out opaque, and in Display P3
// when a converter is given.
class XcbShmFetcher {
public:
    // `connection` outlives the fetcher; `converter` is absent for native colours.
    XcbShmFetcher(const XcbConnection& connection, ScreenArea monitor,
                  std::unique_ptr<ColourConverter> converter, std::shared_ptr<ParallelFor> loop);

    // Lets the server write into the memory; `segment` receives the server's handle for it. False when the
    // server refuses.
    bool attach(const SharedMemory& memory, std::uint32_t& segment);

    // Fetches the boxes (monitor pixels; they do not overlap, as a region's do not) into `target`, which
    // lies at the start of the attached `segment`. Pixels outside the boxes may be fetched too, never
    // left half done. False when the server did not deliver them.
    bool fetch(std::uint32_t segment, PixelBuffer& target, std::span<const pixman_box32_t> boxes);

    // Bytes of pixels the server has written for this fetcher so far.
    std::uint64_t fetchedBytes() const { return fetchedBytes_; }

private:
    struct Piece;

    bool ensureScratch(std::size_t size);
    void finish(PixelBuffer& target, std::span<const Piece> pieces);

    const XcbConnection& connection_;
    const ScreenArea monitor_;
    const std::unique_ptr<ColourConverter> converter_;
    const std::shared_ptr<ParallelFor> loop_;
    // Narrow boxes land here first: the server writes a rectangle as packed rows, not at the frame's
    // row spacing.
    std::unique_ptr<SharedMemory> scratch_;
    std::uint32_t scratchSegment_ = 0;
    std::uint64_t fetchedBytes_ = 0;
};

} // namespace kestrova

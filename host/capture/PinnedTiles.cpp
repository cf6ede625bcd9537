/*
 * Views a shared vector of bytes or 32-bit words as plain bytes and hands out the address of each
 * tile in it. Both public constructors delegate to the private one, which checks the size once, so
 * a tile lookup has only the index left to check.
 */
#include "host/capture/PinnedTiles.h"

#include "core/platform/ProgrammingError.h"

namespace kestrova {

namespace {

template <typename Word>
std::shared_ptr<const std::uint8_t> bytesOf(const std::shared_ptr<const std::vector<Word>>& buffer) {
    if (!buffer) {
        return nullptr;
    }
    // Shares the buffer's ownership while pointing at its first byte.
    return {buffer, reinterpret_cast<const std::uint8_t*>(buffer->data())};
}

} // namespace

PinnedTiles::PinnedTiles(std::shared_ptr<const std::vector<std::uint8_t>> buffer, std::size_t tileSize,
                         std::uint32_t tileCount)
    : PinnedTiles(bytesOf(buffer), buffer ? buffer->size() : 0, tileSize, buffer ? tileCount : 0) {}

PinnedTiles::PinnedTiles(std::shared_ptr<const std::vector<std::uint32_t>> buffer, std::size_t tileSize,
                         std::uint32_t tileCount)
    : PinnedTiles(bytesOf(buffer), buffer ? buffer->size() * sizeof(std::uint32_t) : 0, tileSize,
                  buffer ? tileCount : 0) {}

PinnedTiles::PinnedTiles(std::shared_ptr<const std::uint8_t> bytes, std::size_t bufferBytes,
                         std::size_t tileSize, std::uint32_t tileCount)
    : bytes_(std::move(bytes)), tileSize_(tileSize), tileCount_(tileCount) {
    // Dividing avoids the overflow that tile size times tile count could run into. With 100 bytes
    // and 30-byte tiles the quotient is 3, so a count of 4 stops here. A tile size of zero must
    // skip the division.
    if (tileSize_ != 0 && bufferBytes / tileSize_ < tileCount_) {
        programmingError("PinnedTiles: the buffer is smaller than its tiles");
    }
}

const std::uint8_t* PinnedTiles::tileBytes(std::uint32_t tile) const {
    if (tile >= tileCount_) {
        programmingError("PinnedTiles: tile index past the tile count");
    }
    return bytes_.get() + static_cast<std::size_t>(tile) * tileSize_;
}

} // namespace kestrova

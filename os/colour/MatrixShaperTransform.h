#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <lcms2.h>
#include <memory>

namespace kestrova {

// The whole conversion between two matrix-shaper RGB profiles made of three tables and a 3 × 3 matrix:
// each source byte to linear light, the source primaries to the destination's, and linear light back to
// a destination byte. Most displays describe themselves this way, and LittleCMS's general pipeline costs
// several times as much per pixel for the same answer within a level.
class MatrixShaperTransform {
public:
    // Nothing when either profile is not a plain matrix-shaper (a lookup table, no colorants, unequal
    // destination curves), so that LittleCMS converts those.
    static std::unique_ptr<MatrixShaperTransform> between(cmsHPROFILE source, cmsHPROFILE destination);

    // `count` pixels of B, G, R, A bytes starting at `pixels`; alpha is left as it is.
    void convertRow(std::uint8_t* pixels, std::size_t count) const;

    // Two ways to the same bytes (the same float operations in the same order): each pixel through the
    // curves and the whole matrix, kept as the plain statement of what convertRow does and for tests; and
    // through the shares below, which convertRow takes.
    void convertRowPlain(std::uint8_t* pixels, std::size_t count) const;
    void convertRowShares(std::uint8_t* pixels, std::size_t count) const;

    // Entries of the table from linear light to destination bytes: fine enough that its steps, even where
    // the curve is steepest near black, stay well under half a level.
    static constexpr int encodeSteps = 16384;

private:
    MatrixShaperTransform() = default;

    // Linear light of each source byte, per channel R, G, B.
    std::array<std::array<float, 256>, 3> toLinear_{};
    // Row-major, from linear source R, G, B to linear destination R, G, B.
    std::array<float, 9> matrix_{};
    // Each source byte's share of the destination's linear R, G, B (and a zero), per source channel: the
    // matrix's column times the byte's linear light, so that a pixel is three loads and two additions.
    alignas(16) std::array<std::array<std::array<float, 4>, 256>, 3> shares_{};
    std::array<std::uint8_t, encodeSteps + 1> encode_{};
};

} // namespace kestrova

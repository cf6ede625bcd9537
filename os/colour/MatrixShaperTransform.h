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

    // `count` pixels of B, G, R, A bytes starting at `pixels`; alpha is left as it is. Eight pixels at a
    // time with AVX2 when the processor has it.
    void convertRow(std::uint8_t* pixels, std::size_t count) const;

    // The two ways convertRow may go, which give the same bytes: the same float operations in the same
    // order. For tests; the AVX2 one only where hasAvx2().
    void convertRowPlain(std::uint8_t* pixels, std::size_t count) const;
    void convertRowAvx2(std::uint8_t* pixels, std::size_t count) const;
    static bool hasAvx2();

    // Entries of the table from linear light to destination bytes: fine enough that its steps, even where
    // the curve is steepest near black, stay well under half a level.
    static constexpr int encodeSteps = 16384;

private:
    MatrixShaperTransform() = default;

    // Linear light of each source byte, per channel R, G, B.
    std::array<std::array<float, 256>, 3> toLinear_{};
    // Row-major, from linear source R, G, B to linear destination R, G, B.
    std::array<float, 9> matrix_{};
    // Padded so that four bytes can be read at the last entry.
    std::array<std::uint8_t, encodeSteps + 4> encode_{};
};

} // namespace kestrova

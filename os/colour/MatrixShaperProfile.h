#pragma once

#include <array>
#include <cstddef>
#include <lcms2.h>
#include <optional>

namespace kestrova {

// An RGB profile made of three primaries and three tone curves and nothing more: the kind most displays
// give, which a 3 × 3 matrix and the curves convert exactly. It reads the profile, which must outlive it.
class MatrixShaperProfile {
public:
    // Nothing when the profile carries lookup tables besides its matrix and curves (LittleCMS then takes
    // a table, the perceptual one when the intent's own is missing, so only a profile with none may be
    // converted without LittleCMS), or when its colorants or curves cannot be read.
    static std::optional<MatrixShaperProfile> of(cmsHPROFILE profile);

    // Row-major, from this profile's linear R, G, B to the destination's; nothing when the destination's
    // primaries are too nearly dependent to be inverted. The colorants are stored adapted to the
    // connection space's white, so white goes to white as with the relative colorimetric intent.
    std::optional<std::array<float, 9>> matrixTo(const MatrixShaperProfile& destination) const;

    // From encoded value to linear light, for channel 0, 1, 2 (R, G, B); the profile owns it.
    const cmsToneCurve* curve(std::size_t channel) const { return curves_[channel]; }

private:
    // Columns are the primaries' XYZ.
    using Matrix = std::array<std::array<double, 3>, 3>;

    MatrixShaperProfile(const Matrix& colorants, const std::array<const cmsToneCurve*, 3>& curves)
        : colorants_(colorants), curves_(curves) {}

    Matrix colorants_;
    std::array<const cmsToneCurve*, 3> curves_;
};

} // namespace kestrova

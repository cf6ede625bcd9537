/*
 * Reduces a simple RGB profile to a matrix of colorants and three curves, and joins two such
 * profiles into one matrix between their linear RGB values. The join goes through XYZ: the
 * source's colorants lead into it and the inverse of the destination's lead out. The colorants are
 * copied, but the curves stay pointers into the open profile and are not freed here.
 */
#include "os/colour/MatrixShaperProfile.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace kestrova {

namespace {

constexpr cmsTagSignature trcTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
constexpr cmsTagSignature colorantTags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                             cmsSigBlueColorantTag};

// One table in either direction, for whichever intent, is enough to rule the profile out.
bool hasTables(cmsHPROFILE profile) {
    constexpr cmsTagSignature tableTags[] = {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag,
                                             cmsSigBToA1Tag, cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag,
                                             cmsSigDToB2Tag, cmsSigDToB3Tag, cmsSigBToD0Tag, cmsSigBToD1Tag,
                                             cmsSigBToD2Tag, cmsSigBToD3Tag};
    return std::any_of(std::begin(tableTags), std::end(tableTags),
                       [&](cmsTagSignature tag) { return cmsIsTag(profile, tag); });
}

} // namespace

std::optional<MatrixShaperProfile> MatrixShaperProfile::of(cmsHPROFILE profile) {
    if (!cmsIsMatrixShaper(profile) || hasTables(profile)) {
        return std::nullopt;
    }
    Matrix colorants{};
    std::array<const cmsToneCurve*, 3> curves{};
    for (std::size_t channel = 0; channel < 3; ++channel) {
        // The profile owns what cmsReadTag returns, so neither pointer is released here.
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorantTags[channel]));
        curves[channel] = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcTags[channel]));
        if (xyz == nullptr || curves[channel] == nullptr) {
            return std::nullopt;
        }
        // Each channel fills a column, so that the matrix times (R, G, B) gives XYZ.
        colorants[0][channel] = xyz->X;
        colorants[1][channel] = xyz->Y;
        colorants[2][channel] = xyz->Z;
    }
    return MatrixShaperProfile(colorants, curves);
}

std::optional<std::array<float, 9>>
MatrixShaperProfile::matrixTo(const MatrixShaperProfile& destination) const {
    const Matrix& m = destination.colorants_;
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // Stops before the division by det below, which would blow up for primaries that lie almost in
    // one plane.
    if (std::abs(det) < 1e-12) {
        return std::nullopt;
    }
    Matrix inverse{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            // The cofactor of (c, r), from the rows and columns that are left.
            const std::size_t r1 = (c + 1) % 3;
            const std::size_t r2 = (c + 2) % 3;
            const std::size_t c1 = (r + 1) % 3;
            const std::size_t c2 = (r + 2) % 3;
            // Taking the remaining rows and columns cyclically builds the cofactor's sign in. For
            // r = 0, c = 1 this is m[2][1] · m[0][2] - m[2][2] · m[0][1], already negated.
            inverse[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    }
    std::array<float, 9> product{};
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            double sum = 0;
            for (std::size_t k = 0; k < 3; ++k) {
                // The order matters: source colorants act first, then the destination's inverse.
                sum += inverse[r][k] * colorants_[k][c];
            }
            // Narrowed to float only after the sum in double; row 1, column 2 lands at index 5.
            product[r * 3 + c] = static_cast<float>(sum);
        }
    }
    return product;
}

} // namespace kestrova

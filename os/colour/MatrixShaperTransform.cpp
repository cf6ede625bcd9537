/*
 * Converts BGRA rows in place by table: bytes to linear light, through a matrix, and back to
 * bytes. All curves are evaluated once, in between, which returns null when the profiles do not
 * fit this form, so its caller must have another way to convert. Rows normally take the SSE path,
 * which adds up products prepared in shares_; the plain path multiplies by the matrix itself and
 * uses the same encoding table. Neither path changes the tables.
 */
#include "os/colour/MatrixShaperTransform.h"

#include "os/colour/MatrixShaperProfile.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <optional>

namespace kestrova {

std::unique_ptr<MatrixShaperTransform> MatrixShaperTransform::between(cmsHPROFILE source,
                                                                      cmsHPROFILE destination) {
    const auto from = MatrixShaperProfile::of(source);
    const auto to = MatrixShaperProfile::of(destination);
    const auto matrix = from && to ? from->matrixTo(*to) : std::nullopt;
    if (!matrix) {
        return nullptr;
    }
    const cmsToneCurve* outCurve = to->curve(0);
    for (std::size_t channel = 1; channel < 3; ++channel) {
        // One encoding table serves all three channels only when the destination curves agree.
        const cmsToneCurve* out = to->curve(channel);
        // Agreement with the red curve is judged at 65 evenly spaced points, both ends included.
        for (int i = 0; i <= 64; ++i) {
            const float v = static_cast<float>(i) / 64;
            if (std::abs(cmsEvalToneCurveFloat(out, v) - cmsEvalToneCurveFloat(outCurve, v)) > 1e-6f) {
                return nullptr;
            }
        }
    }
    // The destination curve runs from encoded to linear, and encoding needs the opposite. The
    // reversed curve is a new object owned here, unlike those borrowed from the profiles, and is
    // freed once the table is filled.
    cmsToneCurve* reversed = cmsReverseToneCurve(outCurve);
    if (reversed == nullptr) {
        return nullptr;
    }

    std::unique_ptr<MatrixShaperTransform> transform(new MatrixShaperTransform);
    for (std::size_t channel = 0; channel < 3; ++channel) {
        const cmsToneCurve* in = from->curve(channel);
        for (int byte = 0; byte < 256; ++byte) {
            transform->toLinear_[channel][byte] = cmsEvalToneCurveFloat(in, static_cast<float>(byte) / 255);
        }
    }
    transform->matrix_ = *matrix;
    // Products in float, as the plain path forms them.
    for (int c = 0; c < 3; ++c) {
        for (int byte = 0; byte < 256; ++byte) {
            for (int r = 0; r < 3; ++r) {
                // An entry holds what one source byte adds to each destination channel, so column
                // c of the matrix is used. Adding the entries for red, green and blue completes
                // the matrix product.
                transform->shares_[c][byte][r] =
                    transform->matrix_[r * 3 + c] * transform->toLinear_[c][byte];
            }
        }
    }
    // The end is included so that full linear light, 1.0, has an entry of its own.
    for (int step = 0; step <= encodeSteps; ++step) {
        const float encoded = cmsEvalToneCurveFloat(reversed, static_cast<float>(step) / encodeSteps);
        // Clamped before narrowing, since a value just outside 0 to 1 would otherwise wrap to the
        // far end of the byte range. An encoded 0.5 gives 127.5, which rounds to 128.
        transform->encode_[step] =
            static_cast<std::uint8_t>(std::clamp(std::lround(encoded * 255.0f), 0L, 255L));
    }
    cmsFreeToneCurve(reversed);
    return transform;
}

void MatrixShaperTransform::convertRow(std::uint8_t* pixels, std::size_t count) const {
    convertRowShares(pixels, count);
}

// One pixel per step, the three destination channels side by side in one register. Measured faster than
// eight or sixteen pixels at a time with vector gathers, which cost more than plain loads on this
// generation of processors.
void MatrixShaperTransform::convertRowShares(std::uint8_t* pixels, std::size_t count) const {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 steps = _mm_set1_ps(static_cast<float>(encodeSteps));
    const __m128 half = _mm_set1_ps(0.5f);
    const std::uint8_t* encode = encode_.data();
    // The aligned store below faults on an address that is not a multiple of 16.
    alignas(16) std::int32_t index[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = pixels + i * 4;
        // Pixels are B, G, R, A while the tables are ordered R, G, B, hence p[2] first. The
        // aligned loads need each entry of shares_ to start on a 16-byte boundary.
        const __m128 linear =
            _mm_add_ps(_mm_add_ps(_mm_load_ps(shares_[0][p[2]].data()), _mm_load_ps(shares_[1][p[1]].data())),
                       _mm_load_ps(shares_[2][p[0]].data()));
        // Keeps the index between 0 and encodeSteps, so values out of gamut clip instead of
        // reading outside the table.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(linear, zero), one);
        // Adding a half and truncating rounds to the nearest step, as the plain path does.
        _mm_store_si128(reinterpret_cast<__m128i*>(index),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, steps), half)));
        // The fourth lane is ignored and p[3] is not written, which leaves alpha as it was.
        p[2] = encode[index[0]];
        p[1] = encode[index[1]];
        p[0] = encode[index[2]];
    }
}

void MatrixShaperTransform::convertRowPlain(std::uint8_t* pixels, std::size_t count) const {
    const auto& red = toLinear_[0];
    const auto& green = toLinear_[1];
    const auto& blue = toLinear_[2];
    const float* m = matrix_.data();
    const std::uint8_t* encode = encode_.data();
    const auto encoded = [encode](float linear) {
        // Out of the destination's gamut, channels clip, as LittleCMS clips them.
        const float clamped = std::clamp(linear, 0.0f, 1.0f);
        return encode[static_cast<int>(clamped * encodeSteps + 0.5f)];
    };
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t* p = pixels + i * 4;
        // All three channels are read before the first write, because the results replace the same
        // bytes.
        const float b = blue[p[0]];
        const float g = green[p[1]];
        const float r = red[p[2]];
        p[2] = encoded(m[0] * r + m[1] * g + m[2] * b);
        p[1] = encoded(m[3] * r + m[4] * g + m[5] * b);
        p[0] = encoded(m[6] * r + m[7] * g + m[8] * b);
    }
}

} // namespace kestrova

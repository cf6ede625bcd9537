/*
 * Turns sixteen texels into one BC7 block by working out real encodings and comparing their
 * squared errors. encodeBlock first fits one colour line to the whole block (mode 6); if that
 * error is above the threshold, it scores the partitions, splits the block in two and fits a line
 * to each part (mode 1). Both encoders take the extreme pixels along the principal axis as
 * endpoints, quantise them, give each pixel its nearest palette entry, then flip endpoints where
 * an anchor index is too large for its shortened field. Packing comes last because it relies on
 * that flip. Ties go to the earlier candidate throughout, so loop order affects the output.
 */
#include "host/capture/BC7Reference.h"

#include "host/capture/BC7Tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace kestrova::BC7Reference {

namespace {

using BC7Tables::kAnchors;
using BC7Tables::kPartitions;
using BC7Tables::kWeights3;
using BC7Tables::kWeights4;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vec3 operator/(Vec3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
Vec3 vec(const Rgb& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}
Vec3 clamp255(Vec3 a) {
    return {std::min(std::max(a.x, 0.0F), 255.0F), std::min(std::max(a.y, 0.0F), 255.0F),
            std::min(std::max(a.z, 0.0F), 255.0F)};
}

int roundHalfEven(float v) {
    return static_cast<int>(std::nearbyint(v));
}

int squaredDistance(const Rgb& a, const Rgb& b) {
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Weights are in 64ths, so w = 0 gives c0 exactly and w = 64 gives c1; adding 32 rounds to
// nearest. Between 10 and 20 with w = 9, (55 * 10 + 9 * 20 + 32) >> 6 = 762 >> 6 = 11.
Rgb interpolate(const Rgb& c0, const Rgb& c1, int w) {
    return {((64 - w) * c0.r + w * c1.r + 32) >> 6, ((64 - w) * c0.g + w * c1.g + 32) >> 6,
            ((64 - w) * c0.b + w * c1.b + 32) >> 6};
}

// Each pixel takes the palette entry nearest to it, the lowest index on ties.
template <std::size_t N>
int assignIndices(const Pixels& pixels, const std::array<int, N>& weights, const Rgb& c0, const Rgb& c1,
                  std::array<int, 16>& indices) {
    std::array<Rgb, N> palette{};
    for (std::size_t i = 0; i < N; ++i) {
        palette[i] = interpolate(c0, c1, weights[i]);
    }
    int total = 0;
    for (std::size_t k = 0; k < 16; ++k) {
        int best = squaredDistance(pixels[k], palette[0]);
        int index = 0;
        for (std::size_t i = 1; i < N; ++i) {
            const int error = squaredDistance(pixels[k], palette[i]);
            if (error < best) {
                best = error;
                index = static_cast<int>(i);
            }
        }
        indices[k] = index;
        total += best;
    }
    // With channels in 0..255 a pixel adds at most 3 * 255 * 255 = 195075, so sixteen of them fit
    // easily in an int.
    return total;
}

// Fields go in least significant bit first, as two 64-bit halves of the little-endian block.
class BitWriter {
public:
    // Bits of the value above the field width are masked off silently, so callers must pass values
    // that already fit.
    void put(int value, int bits) {
        const std::uint64_t v = static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << bits) - 1);
        if (position_ < 64) {
            low_ |= v << position_;
            // A field may straddle the two halves. In packMode1 the tenth 6-bit endpoint value
            // starts at bit 62, leaving two bits in the low half and four in the high half. The
            // test also avoids a shift by 64, which would be undefined, when the position is 0.
            if (position_ + bits > 64) {
                high_ |= v >> (64 - position_);
            }
        } else {
            high_ |= v << (position_ - 64);
        }
        position_ += bits;
    }
    // Shifting bytes out one at a time gives the same order whatever the byte order of the host.
    BC7Block block() const {
        BC7Block out{};
        for (std::size_t i = 0; i < 8; ++i) {
            out[i] = static_cast<std::uint8_t>(low_ >> (8 * i));
            out[i + 8] = static_cast<std::uint8_t>(high_ >> (8 * i));
        }
        return out;
    }

private:
    std::uint64_t low_ = 0;
    std::uint64_t high_ = 0;
    int position_ = 0;
};

// Count, sums and products are all lineResidual needs, so the pixels themselves need not be kept.
// For sixteen 8-bit pixels no total exceeds 16 * 65025 = 1040400, which fits an int and converts
// to float exactly.
struct Sums {
    int n = 0;
    std::array<int, 3> sum{};
    std::array<int, 3> squares{};
    std::array<int, 3> cross{}; // r*g, r*b, g*b

    void add(const Rgb& c) {
        ++n;
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
        squares[0] += c.r * c.r;
        squares[1] += c.g * c.g;
        squares[2] += c.b * c.b;
        cross[0] += c.r * c.g;
        cross[1] += c.r * c.b;
        cross[2] += c.g * c.b;
    }
    // Gives the sums of the points left after taking out `o`, which must cover a subset of the
    // points counted here. Integer arithmetic makes the difference exact.
    Sums minus(const Sums& o) const {
        Sums d;
        d.n = n - o.n;
        for (std::size_t i = 0; i < 3; ++i) {
            d.sum[i] = sum[i] - o.sum[i];
            d.squares[i] = squares[i] - o.squares[i];
            d.cross[i] = cross[i] - o.cross[i];
        }
        return d;
    }
};

} // namespace

// Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7; the top byte is
// ignored. The word 0x00FF8000 gives (255, 128, 0).
Pixels pixelsOf(const BC7Texels& texels) {
    Pixels pixels{};
    for (std::size_t i = 0; i < 16; ++i) {
        const std::uint32_t w = texels[i];
        pixels[i] = {static_cast<int>((w >> 16) & 0xFFU), static_cast<int>((w >> 8) & 0xFFU),
                     static_cast<int>(w & 0xFFU)};
    }
    return pixels;
}

// Finds the principal axis of the selected pixels by power iteration, then projects each of them
// onto it. Bit i of the mask names the subset of pixel i, so mask 0 with subset 0 selects the
// whole block. The subset must have at least one member, because the mean divides by the count.
Extremes extremes(const Pixels& pixels, std::uint16_t mask, int subset) {
    auto member = [&](int i) { return ((mask >> i) & 1) == subset; };
    Vec3 sum;
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        if (member(i)) {
            sum = sum + vec(pixels[static_cast<std::size_t>(i)]);
            ++count;
        }
    }
    const Vec3 mean = sum / static_cast<float>(count);
    Vec3 cx;
    Vec3 cy;
    Vec3 cz;
    // These become the columns of the covariance matrix, left undivided by the count since a
    // common factor does not change the direction of the axis.
    for (int i = 0; i < 16; ++i) {
        if (member(i)) {
            const Vec3 d = vec(pixels[static_cast<std::size_t>(i)]) - mean;
            cx = cx + d * d.x;
            cy = cy + d * d.y;
            cz = cz + d * d.z;
        }
    }
    // Starting from the column with the largest variance gives a non-zero start unless all the
    // pixels are equal.
    Vec3 axis = cx;
    float largest = cx.x;
    if (cy.y > largest) {
        axis = cy;
        largest = cy.y;
    }
    if (cz.z > largest) {
        axis = cz;
    }
    for (int round = 0; round < 4; ++round) {
        const float len = length(axis);
        // For a single flat colour the matrix is zero. The axis then stays zero, every projection
        // is 0 and the first member serves as both extremes.
        if (len < 1e-6F) {
            break;
        }
        axis = axis / len;
        // The axis is left unnormalised after the last round; a positive scale does not alter
        // which projections are smallest and largest.
        axis = cx * axis.x + cy * axis.y + cz * axis.z;
    }
    Extremes result;
    bool first = true;
    float tMin = 0;
    float tMax = 0;
    for (int i = 0; i < 16; ++i) {
        if (!member(i)) {
            continue;
        }
        const float t = dot(vec(pixels[static_cast<std::size_t>(i)]) - mean, axis);
        if (first) {
            result = {i, i};
            tMin = t;
            tMax = t;
            first = false;
            continue;
        }
        if (t < tMin) {
            tMin = t;
            result.iMin = i;
        }
        if (t > tMax) {
            tMax = t;
            result.iMax = i;
        }
    }
    return result;
}

// Tries both p-bits, since one p-bit is shared by the three channels, and keeps the one with the
// smaller squared error, 0 on a tie. For (10, 11, 13), p = 0 decodes to (10, 12, 12) with error 2,
// and p = 1 to (9, 11, 13) with error 1, so p = 1 wins.
Endpoint7 quantize7(Vec3 e) {
    const std::array<float, 3> channels{e.x, e.y, e.z};
    Endpoint7 best;
    float bestError = 0;
    for (int p = 0; p < 2; ++p) {
        Endpoint7 candidate;
        candidate.p = p;
        std::array<int, 3> c{};
        std::array<float, 3> d{};
        for (std::size_t ch = 0; ch < 3; ++ch) {
            // The clamp matters at the top of the range: 255 with p = 0 gives 127.5, which rounds
            // to 128 and would not fit in 7 bits.
            candidate.q[ch] =
                std::clamp(roundHalfEven((channels[ch] - static_cast<float>(p)) * 0.5F), 0, 127);
            c[ch] = 2 * candidate.q[ch] + p;
            d[ch] = static_cast<float>(c[ch]) - channels[ch];
        }
        candidate.colour = {c[0], c[1], c[2]};
        const float error = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        if (p == 0 || error < bestError) {
            best = candidate;
            bestError = error;
        }
    }
    return best;
}

// Joins q and p into 7 bits and widens them to 8 by repeating the top bit at the bottom, so the
// range reaches both ends: q = 63 with p = 1 gives 127, then 255, while q = 0 with p = 0 stays 0.
int expand6(int q, int p) {
    const int v = 2 * q + p;
    return (v << 1) | (v >> 6);
}

// Estimates the value on the 7-bit scale, then measures it and its two neighbours through expand6,
// because the repeated bit makes the steps uneven. For e = 128 and p = 0 the estimate 31.87 rounds
// to 32, which expands to 129; 31 gives 124 and 33 gives 133, so 32 stays.
int quantize6(int e, int p) {
    const float scaled = static_cast<float>(e) * 127.0F / 255.0F;
    const int mid = std::clamp(roundHalfEven((scaled - static_cast<float>(p)) * 0.5F), 0, 63);
    const int lo = std::max(mid - 1, 0);
    const int hi = std::min(mid + 1, 63);
    int choice = mid;
    int distance = std::abs(expand6(mid, p) - e);
    if (const int d = std::abs(expand6(lo, p) - e); d < distance) {
        choice = lo;
        distance = d;
    }
    if (std::abs(expand6(hi, p) - e) < distance) {
        choice = hi;
    }
    return choice;
}

// Builds the scatter matrix from the sums. Its trace is the total squared distance to the mean and
// its largest eigenvalue is the part lying along the best line, so the difference is the squared
// distance to that line. `n` must be above 0.
float lineResidual(int n, const std::array<int, 3>& sum, const std::array<int, 3>& squares,
                   const std::array<int, 3>& cross) {
    const Vec3 s{static_cast<float>(sum[0]), static_cast<float>(sum[1]), static_cast<float>(sum[2])};
    const Vec3 m = s / static_cast<float>(n);
    const float xx = static_cast<float>(squares[0]) - s.x * m.x;
    const float yy = static_cast<float>(squares[1]) - s.y * m.y;
    const float zz = static_cast<float>(squares[2]) - s.z * m.z;
    const float xy = static_cast<float>(cross[0]) - s.x * m.y;
    const float xz = static_cast<float>(cross[1]) - s.x * m.z;
    const float yz = static_cast<float>(cross[2]) - s.y * m.z;
    const Vec3 col0{xx, xy, xz};
    const Vec3 col1{xy, yy, yz};
    const Vec3 col2{xz, yz, zz};
    Vec3 v = col0;
    float largest = xx;
    if (yy > largest) {
        v = col1;
        largest = yy;
    }
    if (zz > largest) {
        v = col2;
    }
    // Stays 0 when the points coincide, since the loop then stops at once and the residual is 0
    // too.
    float lambda = 0;
    for (int round = 0; round < 3; ++round) {
        const float len = length(v);
        if (len < 1e-6F) {
            break;
        }
        v = v / len;
        const Vec3 mv = col0 * v.x + col1 * v.y + col2 * v.z;
        // `v` has unit length here, so the product is the eigenvalue estimate with no division.
        lambda = dot(v, mv);
        v = mv;
    }
    // Rounding can push the difference slightly below zero for points lying on a line.
    return std::max(xx + yy + zz - lambda, 0.0F);
}

// Adds up the residuals of the two subsets; lower is better. Subset 0 is the whole block minus
// subset 1, which saves a second set of additions. Quantisation plays no part, so the score is an
// estimate of fit and not the final error.
float partitionScore(const Pixels& pixels, int partition) {
    const std::uint16_t mask = kPartitions[static_cast<std::size_t>(partition)];
    Sums all;
    Sums one;
    for (int k = 0; k < 16; ++k) {
        all.add(pixels[static_cast<std::size_t>(k)]);
        if (((mask >> k) & 1) != 0) {
            one.add(pixels[static_cast<std::size_t>(k)]);
        }
    }
    const Sums zero = all.minus(one);
    return lineResidual(zero.n, zero.sum, zero.squares, zero.cross) +
           lineResidual(one.n, one.sum, one.squares, one.cross);
}

int bestPartition(const Pixels& pixels) {
    int best = 0;
    float bestScore = partitionScore(pixels, 0);
    for (int partition = 1; partition < 64; ++partition) {
        const float score = partitionScore(pixels, partition);
        // The strict comparison keeps the lowest partition number among equal scores.
        if (score < bestScore) {
            bestScore = score;
            best = partition;
        }
    }
    return best;
}

// The fields add up to 128 bits: 7 for the mode, 42 for colour, 14 for alpha, 2 p-bits and 63 for
// indices.
BC7Block packMode6(const Endpoint7& e0, const Endpoint7& e1, const std::array<int, 16>& indices) {
    BitWriter out;
    out.put(64, 7);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        out.put(e0.q[ch], 7);
        out.put(e1.q[ch], 7);
    }
    // Both alpha endpoints are at their 7-bit maximum; the shared p-bit is their lowest bit, so
    // they decode to 254 or 255. The error counts colour alone and does not see this.
    out.put(127, 7);
    out.put(127, 7);
    out.put(e0.p, 1);
    out.put(e1.p, 1);
    // The top bit of the first index is implied to be zero and not stored. An index of 12 would be
    // cut to 4 here, so encodeMode6 must have brought it below 8.
    out.put(indices[0], 3);
    for (std::size_t k = 1; k < 16; ++k) {
        out.put(indices[k], 4);
    }
    return out.block();
}

// Values are grouped by channel, then subset, then endpoint. The total is 128 bits: 2 for the
// mode, 6 for the partition, 72 for colour, 2 p-bits and 46 for indices.
BC7Block packMode1(int partition, const std::array<Subset6, 2>& subsets, const std::array<int, 16>& indices) {
    BitWriter out;
    out.put(2, 2);
    out.put(partition, 6);
    for (std::size_t ch = 0; ch < 3; ++ch) {
        for (const Subset6& s : subsets) {
            out.put(s.q[0][ch], 6);
            out.put(s.q[1][ch], 6);
        }
    }
    out.put(subsets[0].p, 1);
    out.put(subsets[1].p, 1);
    const int anchor1 = kAnchors[static_cast<std::size_t>(partition)];
    for (int k = 0; k < 16; ++k) {
        // The anchor of each subset drops its top bit, so encodeMode1 must have made both anchor
        // indices less than 4.
        out.put(indices[static_cast<std::size_t>(k)], k == 0 || k == anchor1 ? 2 : 3);
    }
    return out.block();
}

// Starts from the two extreme pixels, then tries one least-squares refit of the endpoints to the
// chosen indices, kept when it lowers the error.
Encoded encodeMode6(const Pixels& pixels) {
    const Extremes ex = extremes(pixels, 0, 0);
    Endpoint7 e0 = quantize7(vec(pixels[static_cast<std::size_t>(ex.iMin)]));
    Endpoint7 e1 = quantize7(vec(pixels[static_cast<std::size_t>(ex.iMax)]));
    std::array<int, 16> indices{};
    int error = assignIndices(pixels, kWeights4, e0.colour, e1.colour, indices);

    if (error > 0) {
        float a = 0;
        float b = 0;
        float c = 0;
        Vec3 x0;
        Vec3 x1;
        // Collects the normal equations for the two endpoints that best reproduce the pixels with
        // the indices held fixed.
        for (std::size_t k = 0; k < 16; ++k) {
            const float w = static_cast<float>(kWeights4[static_cast<std::size_t>(indices[k])]) / 64.0F;
            const float v = 1.0F - w;
            a = a + v * v;
            b = b + v * w;
            c = c + w * w;
            x0 = x0 + vec(pixels[k]) * v;
            x1 = x1 + vec(pixels[k]) * w;
        }
        const float det = a * c - b * b;
        // The determinant vanishes when all pixels share one index: with every weight 0, a = 16
        // and b = c = 0. No unique pair of endpoints exists then, and the first pair stays.
        if (std::fabs(det) > 1e-4F) {
            // The solution can lie outside the colour range, so it is clamped before quantising.
            const Vec3 r0 = clamp255((x0 * c - x1 * b) / det);
            const Vec3 r1 = clamp255((x1 * a - x0 * b) / det);
            const Endpoint7 f0 = quantize7(r0);
            const Endpoint7 f1 = quantize7(r1);
            std::array<int, 16> refitIndices{};
            const int refitError = assignIndices(pixels, kWeights4, f0.colour, f1.colour, refitIndices);
            if (refitError < error) {
                e0 = f0;
                e1 = f1;
                indices = refitIndices;
                error = refitError;
            }
        }
    }

    // Swapping the endpoints mirrors the palette, as the weights are symmetric around 32, so index
    // 12 becomes 3 with the same colour. The error therefore needs no new calculation.
    if (indices[0] >= 8) {
        std::swap(e0, e1);
        for (int& i : indices) {
            i = 15 - i;
        }
    }
    return {packMode6(e0, e1, indices), error};
}

Encoded encodeMode1(const Pixels& pixels, int partition) {
    const std::uint16_t mask = kPartitions[static_cast<std::size_t>(partition)];
    const int anchor1 = kAnchors[static_cast<std::size_t>(partition)];
    std::array<Subset6, 2> subsets{};
    for (int s = 0; s < 2; ++s) {
        const Extremes ex = extremes(pixels, mask, s);
        const Rgb& a = pixels[static_cast<std::size_t>(ex.iMin)];
        const Rgb& b = pixels[static_cast<std::size_t>(ex.iMax)];
        int bestError = 0;
        // Both endpoints share p, so it is chosen by their combined distance from the two extreme
        // pixels, not by the error of the whole subset.
        for (int p = 0; p < 2; ++p) {
            Subset6 candidate;
            candidate.p = p;
            candidate.q[0] = {quantize6(a.r, p), quantize6(a.g, p), quantize6(a.b, p)};
            candidate.q[1] = {quantize6(b.r, p), quantize6(b.g, p), quantize6(b.b, p)};
            for (std::size_t e = 0; e < 2; ++e) {
                candidate.colour[e] = {expand6(candidate.q[e][0], p), expand6(candidate.q[e][1], p),
                                       expand6(candidate.q[e][2], p)};
            }
            const int error =
                squaredDistance(candidate.colour[0], a) + squaredDistance(candidate.colour[1], b);
            if (p == 0 || error < bestError) {
                subsets[static_cast<std::size_t>(s)] = candidate;
                bestError = error;
            }
        }
    }

    std::array<std::array<Rgb, 8>, 2> palettes{};
    for (std::size_t s = 0; s < 2; ++s) {
        for (std::size_t i = 0; i < 8; ++i) {
            palettes[s][i] = interpolate(subsets[s].colour[0], subsets[s].colour[1], kWeights3[i]);
        }
    }
    std::array<int, 16> indices{};
    int error = 0;
    for (int k = 0; k < 16; ++k) {
        const auto& palette = palettes[static_cast<std::size_t>((mask >> k) & 1)];
        const Rgb& pixel = pixels[static_cast<std::size_t>(k)];
        int best = squaredDistance(pixel, palette[0]);
        int index = 0;
        for (std::size_t i = 1; i < 8; ++i) {
            const int e = squaredDistance(pixel, palette[i]);
            if (e < best) {
                best = e;
                index = static_cast<int>(i);
            }
        }
        indices[static_cast<std::size_t>(k)] = index;
        error += best;
    }

    // Pixel 0 is the anchor of subset 0, and the table gives the anchor of subset 1.
    const std::array<int, 2> anchors{0, anchor1};
    for (int s = 0; s < 2; ++s) {
        if ((indices[static_cast<std::size_t>(anchors[static_cast<std::size_t>(s)])] & 4) == 0) {
            continue;
        }
        Subset6& subset = subsets[static_cast<std::size_t>(s)];
        std::swap(subset.q[0], subset.q[1]);
        std::swap(subset.colour[0], subset.colour[1]);
        for (int k = 0; k < 16; ++k) {
            if (((mask >> k) & 1) == s) {
                // Just this subset is mirrored, since the other has its own endpoints; an index of
                // 6 becomes 1. The p-bit is common to both endpoints and stays put.
                indices[static_cast<std::size_t>(k)] = 7 - indices[static_cast<std::size_t>(k)];
            }
        }
    }
    return {packMode1(partition, subsets, indices), error};
}

// The partition search is skipped when the mode 6 error is at or below the threshold. When mode 1
// is tried, it must be strictly better to replace mode 6.
BC7Block encodeBlock(const BC7Texels& texels) {
    const Pixels pixels = pixelsOf(texels);
    const Encoded mode6 = encodeMode6(pixels);
    if (mode6.error > BC7Tables::kMode1Threshold) {
        const Encoded mode1 = encodeMode1(pixels, bestPartition(pixels));
        if (mode1.error < mode6.error) {
            return mode1.block;
        }
    }
    return mode6.block;
}

} // namespace kestrova::BC7Reference

/*
 * Turns blocks of sixteen pixels into 16-byte BC7 blocks. A block of one colour is written
 * straight from a table. Any other block is encoded in mode 6, and only if that error passes a
 * threshold is a two-subset partition chosen and mode 1 tried, with mode 1 kept when its error is
 * strictly lower. Both modes search their palettes over the same per-channel lanes, while the
 * partition search works on integer sums of the pixels. The many-block entry point either loops
 * over this single-block encoder or hands the arrays to a lane kernel, according to the path
 * chosen.
 */
#include "host/capture/BC7Kernel.h"

#include "host/capture/BC7Lanes.h"
#include "host/capture/BC7Reference.h"
#include "host/capture/BC7Tables.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>

// The fast form of the block encoder. It takes the same steps as BC7Reference in the same order, but
// searches palettes with four pixels per instruction, scores four partitions per instruction and answers
// flat blocks at once. Every vector lane performs exactly the float32 operations of the scalar code (SSE
// add, multiply, divide and square root round the same way, and nothing is fused), and every value that is
// summed in another order here is an integer held exactly, so the bytes stay identical.

namespace kestrova {

namespace {

using BC7Reference::Encoded;
using BC7Reference::Endpoint7;
using BC7Reference::Pixels;
using BC7Reference::Rgb;
using BC7Reference::Subset6;
using BC7Reference::Vec3;
using BC7Tables::kAnchors;
using BC7Tables::kPartitions;
using BC7Tables::kWeights3;
using BC7Tables::kWeights4;

// Four lanes of float32 or int32; comparisons give all-ones lanes where true.
using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

F4 splat(float v) {
    return F4{v, v, v, v};
}
I4 splatInt(std::int32_t v) {
    return I4{v, v, v, v};
}
// Picks lane by lane. Both values are already computed when the choice is made, so this selects
// between results and does not skip work.
F4 select(I4 mask, F4 yes, F4 no) {
    return mask ? yes : no;
}
I4 selectInt(I4 mask, I4 yes, I4 no) {
    return mask ? yes : no;
}
I4 less(F4 a, F4 b) {
    return a < b;
}

// The block's colours as four lanes of four pixels each, per channel.
struct Lanes {
    // Pixel k lies in vector k / 4, lane k % 4: pixel 6 is r[1][2]. storeIndices relies on the
    // same layout to put the indices back in raster order.
    std::array<F4, 4> r;
    std::array<F4, 4> g;
    std::array<F4, 4> b;
};

// Channels are at most 255, so the conversion to float is exact.
Lanes lanesOf(const Pixels& px) {
    Lanes lanes{};
    for (std::size_t v = 0; v < 4; ++v) {
        const std::size_t k = v * 4;
        lanes.r[v] = F4{static_cast<float>(px[k].r), static_cast<float>(px[k + 1].r),
                        static_cast<float>(px[k + 2].r), static_cast<float>(px[k + 3].r)};
        lanes.g[v] = F4{static_cast<float>(px[k].g), static_cast<float>(px[k + 1].g),
                        static_cast<float>(px[k + 2].g), static_cast<float>(px[k + 3].g)};
        lanes.b[v] = F4{static_cast<float>(px[k].b), static_cast<float>(px[k + 1].b),
                        static_cast<float>(px[k + 2].b), static_cast<float>(px[k + 3].b)};
    }
    return lanes;
}

// Weights are in 64ths, and adding 32 before the shift rounds to nearest. With 10 and 20 at weight
// 21 this is (43 * 10 + 21 * 20 + 32) >> 6 = 882 >> 6 = 13. Weights 0 and 64 give back c0 and c1
// exactly.
Rgb interpolate(const Rgb& c0, const Rgb& c1, int w) {
    return {((64 - w) * c0.r + w * c1.r + 32) >> 6, ((64 - w) * c0.g + w * c1.g + 32) >> 6,
            ((64 - w) * c0.b + w * c1.b + 32) >> 6};
}

// Squared errors are integers below 2^18 and their sums below 2^22, so float lanes hold them exactly.
F4 squaredError(const Lanes& px, std::size_t v, F4 r, F4 g, F4 b) {
    const F4 dr = px.r[v] - r;
    const F4 dg = px.g[v] - g;
    const F4 db = px.b[v] - b;
    return dr * dr + dg * dg + db * db;
}

// Adds the four vectors lane by lane, then the four lanes as integers. The result is the block's
// whole squared error with nothing rounded away, so callers can compare errors exactly and test
// for zero.
int laneSum(const std::array<F4, 4>& errors) {
    const F4 s = (errors[0] + errors[1]) + (errors[2] + errors[3]);
    return static_cast<int>(s[0]) + static_cast<int>(s[1]) + static_cast<int>(s[2]) + static_cast<int>(s[3]);
}

// The palette search's step for four pixels: the first entry is taken, later ones only when strictly
// nearer, so ties keep the lower index.
void keepNearer(F4& best, I4& index, F4 error, I4 number, bool first) {
    // The caller's best starts at zero, and no squared error is strictly below zero, so without
    // this seeding every pixel would stay at index 0 with error 0.
    if (first) {
        best = error;
        index = number;
        return;
    }
    const I4 better = less(error, best);
    best = select(better, error, best);
    index = selectInt(better, number, index);
}

void storeIndices(const std::array<I4, 4>& lanes, std::array<int, 16>& indices) {
    for (std::size_t v = 0; v < 4; ++v) {
        for (int lane = 0; lane < 4; ++lane) {
            indices[v * 4 + static_cast<std::size_t>(lane)] = lanes[v][lane];
        }
    }
}

// Finds each pixel's nearest entry of the sixteen-colour palette between c0 and c1, and returns
// the total squared error. Each entry is spread over all lanes and compared with the four pixel
// vectors in turn. Entries must be visited in ascending order for ties to fall to the lower index.
int assignIndices4(const Lanes& px, const Rgb& c0, const Rgb& c1, std::array<int, 16>& indices) {
    std::array<F4, 4> best{};
    std::array<I4, 4> index{};
    for (std::size_t i = 0; i < 16; ++i) {
        const Rgb e = interpolate(c0, c1, kWeights4[i]);
        const F4 r = splat(static_cast<float>(e.r));
        const F4 g = splat(static_cast<float>(e.g));
        const F4 b = splat(static_cast<float>(e.b));
        const I4 number = splatInt(static_cast<std::int32_t>(i));
        for (std::size_t v = 0; v < 4; ++v) {
            keepNearer(best[v], index[v], squaredError(px, v, r, g, b), number, i == 0);
        }
    }
    storeIndices(index, indices);
    return laneSum(best);
}

Vec3 vec(const Rgb& c) {
    return {static_cast<float>(c.r), static_cast<float>(c.g), static_cast<float>(c.b)};
}

// Fits one line of colours to the whole block. The endpoints start as two of the block's own
// pixels, quantised; the indices found with them then give a least-squares refit of both
// endpoints, which is kept only if it lowers the error. Finally the endpoints are put in the order
// that the index of pixel 0 requires.
Encoded encodeMode6(const Pixels& px, const Lanes& lanes) {
    // With a zero mask every pixel belongs to subset 0, so the extremes are those of the whole
    // block.
    const BC7Reference::Extremes ex = BC7Reference::extremes(px, 0, 0);
    Endpoint7 e0 = BC7Reference::quantize7(vec(px[static_cast<std::size_t>(ex.iMin)]));
    Endpoint7 e1 = BC7Reference::quantize7(vec(px[static_cast<std::size_t>(ex.iMax)]));
    std::array<int, 16> indices{};
    int error = assignIndices4(lanes, e0.colour, e1.colour, indices);

    // An error of zero cannot be improved, so the refit is skipped.
    if (error > 0) {
        // Every term is a multiple of 1/4096 well inside float's exact range, so these sums are exact.
        int a = 0;
        int b = 0;
        int c = 0;
        std::array<int, 3> x0{};
        std::array<int, 3> x1{};
        for (std::size_t k = 0; k < 16; ++k) {
            // Pixel k is modelled as (v * e0 + w * e1) / 64. The sums a, b and c are the matrix of
            // the least-squares equations for e0 and e1, and x0 and x1 are their right-hand sides,
            // one per channel.
            const int w = kWeights4[static_cast<std::size_t>(indices[k])];
            const int v = 64 - w;
            a += v * v;
            b += v * w;
            c += w * w;
            x0[0] += v * px[k].r;
            x0[1] += v * px[k].g;
            x0[2] += v * px[k].b;
            x1[0] += w * px[k].r;
            x1[1] += w * px[k].g;
            x1[2] += w * px[k].b;
        }
        // The matrix sums hold products of two weights, so they are scaled by 64 * 64. The
        // right-hand sides hold one weight each and are divided by 64 in the lambda below.
        const float fa = static_cast<float>(a) / 4096.0F;
        const float fb = static_cast<float>(b) / 4096.0F;
        const float fc = static_cast<float>(c) / 4096.0F;
        const float det = fa * fc - fb * fb;
        // If all pixels share one index, fa * fc equals fb * fb and the two endpoints cannot be
        // told apart. The equations then have no single solution, and the first endpoints stay.
        if (std::fabs(det) > 1e-4F) {
            // Solves for one endpoint by Cramer's rule: p is that endpoint's own right-hand side
            // and sp the other endpoint's diagonal term, while q and sq are the other right-hand
            // side and the shared term fb. Swapping these roles gives the second endpoint.
            auto endpoint = [&](const std::array<int, 3>& p, float sp, const std::array<int, 3>& q,
                                float sq) {
                std::array<float, 3> e{};
                for (std::size_t ch = 0; ch < 3; ++ch) {
                    const float fp = static_cast<float>(p[ch]) / 64.0F;
                    const float fq = static_cast<float>(q[ch]) / 64.0F;
                    // The unconstrained solution can lie outside the colour range, so it is
                    // clamped before it is quantised.
                    e[ch] = std::min(std::max((fp * sp - fq * sq) / det, 0.0F), 255.0F);
                }
                return BC7Reference::quantize7({e[0], e[1], e[2]});
            };
            const Endpoint7 f0 = endpoint(x0, fc, x1, fb);
            const Endpoint7 f1 = endpoint(x1, fa, x0, fb);
            std::array<int, 16> refitIndices{};
            // Moved endpoints make a new palette, so the indices must be searched again before the
            // two errors can be compared.
            const int refitError = assignIndices4(lanes, f0.colour, f1.colour, refitIndices);
            if (refitError < error) {
                e0 = f0;
                e1 = f1;
                indices = refitIndices;
                error = refitError;
            }
        }
    }

    // Pixel 0's index is stored without its top bit, so it must be below 8. Swapping the endpoints
    // reverses the palette, because weights i and 15 - i add up to 64: index 11 (weight 47)
    // becomes 4 (weight 17) and names the same colour. The error therefore needs no update.
    if (indices[0] >= 8) {
        std::swap(e0, e1);
        for (int& i : indices) {
            i = 15 - i;
        }
    }
    return {BC7Reference::packMode6(e0, e1, indices), error};
}

// Partitions are scored eight at a time. The same source is compiled twice: for the baseline instruction
// set (each operation on two four-lane halves) and for AVX2; both give the same bits.
using F8 = float __attribute__((vector_size(32)));
using I8 = std::int32_t __attribute__((vector_size(32)));

// For each pixel k, a lane mask per partition: all ones where partition p puts pixel k in subset 1.
struct PartitionLanes {
    std::array<std::array<std::array<std::int32_t, 8>, 16>, 8> mask{}; // [group of 8 partitions][pixel]
    std::array<std::array<float, 8>, 8> count{};                       // subset 1's size per partition
};

// Partition p goes to group p / 8, lane p % 8, so partition 13 is lane 5 of group 1.
// choosePartitionBody turns group and lane back into the number in the same way.
constexpr PartitionLanes makePartitionLanes() {
    PartitionLanes t{};
    for (std::size_t p = 0; p < 64; ++p) {
        int n = 0;
        for (std::size_t k = 0; k < 16; ++k) {
            const bool one = ((kPartitions[p] >> k) & 1U) != 0;
            // As an integer, -1 has all bits set, so an AND with the mask keeps a pixel's term
            // whole or drops it to 0.
            t.mask[p / 8][k][p % 8] = one ? -1 : 0;
            n += one ? 1 : 0;
        }
        t.count[p / 8][p % 8] = static_cast<float>(n);
    }
    return t;
}

constexpr PartitionLanes kPartitionLanes = makePartitionLanes();

// Inlining is forced here and in the helpers below so that their code is built for the instruction
// set of the function that calls them.
[[gnu::always_inline]] inline F8 splat8(float v) {
    return F8{v, v, v, v, v, v, v, v};
}
[[gnu::always_inline]] inline I8 splat8(std::int32_t v) {
    return I8{v, v, v, v, v, v, v, v};
}
// Works on two four-lane halves because the SSE square root is in the baseline instruction set, so
// one source serves both builds.
[[gnu::always_inline]] inline F8 squareRoot8(F8 v) {
    F4 low;
    F4 high;
    std::memcpy(&low, &v, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&v) + sizeof low, sizeof high);
    low = _mm_sqrt_ps(low); // correctly rounded, as std::sqrt
    high = _mm_sqrt_ps(high);
    F8 out;
    std::memcpy(&out, &low, sizeof low);
    std::memcpy(reinterpret_cast<char*>(&out) + sizeof low, &high, sizeof high);
    return out;
}

// Gives, for eight partitions at once, the squared distance of a subset's pixels from their
// best-fitting line, using only the subset's sums. It forms the scatter matrix about the mean,
// estimates its largest eigenvalue with up to three rounds of power iteration, and returns the
// trace minus that value. n must not be zero, as the sums are divided by it.
[[gnu::always_inline]] inline F8 lineResidual(F8 n, const std::array<F8, 3>& s, const std::array<F8, 3>& sq,
                                              const std::array<F8, 3>& cross) {
    const F8 mx = s[0] / n;
    const F8 my = s[1] / n;
    const F8 mz = s[2] / n;
    // The sum of squares less sum times mean is the spread about the mean. For two reds, 10 and
    // 14, it is 296 - 24 * 12 = 8, which is 2 * 2 + 2 * 2.
    const F8 xx = sq[0] - s[0] * mx;
    const F8 yy = sq[1] - s[1] * my;
    const F8 zz = sq[2] - s[2] * mz;
    const F8 xy = cross[0] - s[0] * my;
    const F8 xz = cross[1] - s[0] * mz;
    const F8 yz = cross[2] - s[1] * mz;
    // The iteration starts from the matrix column with the largest diagonal term, which is nonzero
    // whenever the subset has any spread. The strict comparisons let ties keep the earlier
    // channel, and a change there could alter the score's last bits.
    const I8 take1 = xx < yy;
    F8 vx = take1 ? xy : xx;
    F8 vy = take1 ? yy : xy;
    F8 vz = take1 ? yz : xz;
    const F8 largest = take1 ? yy : xx;
    const I8 take2 = largest < zz;
    vx = take2 ? xz : vx;
    vy = take2 ? yz : vy;
    vz = take2 ? zz : vz;
    F8 lambda = splat8(0.0F);
    I8 active = splat8(std::int32_t{-1});
    for (int round = 0; round < 3; ++round) {
        const F8 len = squareRoot8(vx * vx + vy * vy + vz * vz);
        // A lane whose vector has shrunk to almost nothing is switched off for good and keeps its
        // last lambda. A subset of a single colour stops in the first round with lambda 0.
        active = active & ~(len < splat8(1e-6F));
        std::int32_t any = 0;
        for (int lane = 0; lane < 8; ++lane) {
            any |= active[lane];
        }
        // Leaving early changes no result, since inactive lanes would only keep their old values.
        if (any == 0) {
            break;
        }
        // Inactive lanes divide by 1 rather than by a length near zero; what they compute is
        // discarded by the selections below.
        const F8 divisor = active ? len : splat8(1.0F);
        const F8 ux = vx / divisor;
        const F8 uy = vy / divisor;
        const F8 uz = vz / divisor;
        const F8 mvx = xx * ux + xy * uy + xz * uz;
        const F8 mvy = xy * ux + yy * uy + yz * uz;
        const F8 mvz = xz * ux + yz * uy + zz * uz;
        // For the unit vector u, u times the matrix times u is the spread along that direction,
        // the current estimate of the largest eigenvalue.
        lambda = active ? ux * mvx + uy * mvy + uz * mvz : lambda;
        vx = active ? mvx : vx;
        vy = active ? mvy : vy;
        vz = active ? mvz : vz;
    }
    // The trace is the subset's whole spread, so what remains is the part across the line.
    // Rounding can push it slightly below zero, hence the clamp.
    const F8 residual = xx + yy + zz - lambda;
    return residual < splat8(0.0F) ? splat8(0.0F) : residual; // std::max(residual, 0)
}

// Scores all 64 partitions by how well each subset fits a line of its own, and returns the number
// with the lowest sum of the two residuals. No endpoints are quantised here, so the score is an
// estimate that ranks partitions, not the error of the finished block.
[[gnu::always_inline]] inline int choosePartitionBody(const Pixels& px) {
    // Per pixel: r, g, b, r², g², b², rg, rb, gb as integers; sums of them are exact in any order.
    std::array<std::array<std::int32_t, 9>, 16> q{};
    std::array<std::int32_t, 9> total{};
    for (std::size_t k = 0; k < 16; ++k) {
        const Rgb& c = px[k];
        q[k] = {c.r, c.g, c.b, c.r * c.r, c.g * c.g, c.b * c.b, c.r * c.g, c.r * c.b, c.g * c.b};
        for (std::size_t j = 0; j < 9; ++j) {
            total[j] += q[k][j];
        }
    }
    int best = 0;
    float bestScore = 0;
    for (std::size_t group = 0; group < 8; ++group) {
        std::array<I8, 9> one{};
        for (std::size_t k = 0; k < 16; ++k) {
            I8 m;
            // Copied rather than read through a vector pointer, because the table's arrays promise
            // only the alignment of their elements.
            std::memcpy(&m, kPartitionLanes.mask[group][k].data(), sizeof m);
            for (std::size_t j = 0; j < 9; ++j) {
                one[j] += m & splat8(q[k][j]);
            }
        }
        std::array<F8, 9> f1{};
        std::array<F8, 9> f0{};
        for (std::size_t j = 0; j < 9; ++j) {
            f1[j] = __builtin_convertvector(one[j], F8);
            // Subset 0 is whatever subset 1 leaves of the block's totals, which saves a second
            // pass over the pixels. The largest possible sum, 16 * 255 * 255 = 1040400, is below
            // 2^24, so the conversions to float are exact.
            f0[j] = __builtin_convertvector(splat8(total[j]) - one[j], F8);
        }
        F8 n1;
        std::memcpy(&n1, kPartitionLanes.count[group].data(), sizeof n1);
        const F8 n0 = splat8(16.0F) - n1;
        const F8 score =
            lineResidual(n0, {f0[0], f0[1], f0[2]}, {f0[3], f0[4], f0[5]}, {f0[6], f0[7], f0[8]}) +
            lineResidual(n1, {f1[0], f1[1], f1[2]}, {f1[3], f1[4], f1[5]}, {f1[6], f1[7], f1[8]});
        for (int lane = 0; lane < 8; ++lane) {
            const int partition = static_cast<int>(group * 8) + lane;
            // Partition 0 seeds the best score. Going through lanes in ascending order with a
            // strict comparison gives a tie to the lowest partition number.
            if (partition == 0 || score[lane] < bestScore) {
                bestScore = score[lane];
                best = partition;
            }
        }
    }
    return best;
}

// May be called only on a processor with AVX2; encodeBC7 checks this before choosing it.
[[gnu::target("avx2")]] int choosePartitionAvx2(const Pixels& px) {
    return choosePartitionBody(px);
}

int choosePartitionBaseline(const Pixels& px) {
    return choosePartitionBody(px);
}

// Gives each of the partition's two subsets its own endpoints and an eight-entry palette.
// Endpoints come from the subset's extreme pixels and are not refitted. The indices of both
// subsets are found in one search, then each subset is reordered on its own if its anchor requires
// it.
Encoded encodeMode1(const Pixels& px, const Lanes& lanes, int partition) {
    const std::uint16_t mask = kPartitions[static_cast<std::size_t>(partition)];
    const int anchor1 = kAnchors[static_cast<std::size_t>(partition)];
    std::array<Subset6, 2> subsets{};
    for (int s = 0; s < 2; ++s) {
        const BC7Reference::Extremes ex = BC7Reference::extremes(px, mask, s);
        const Rgb& a = px[static_cast<std::size_t>(ex.iMin)];
        const Rgb& b = px[static_cast<std::size_t>(ex.iMax)];
        int bestError = 0;
        // Both endpoints of a subset share one p-bit, so the two values are tried for the pair
        // together. They are judged by the endpoints' own error alone, not by the error of the
        // whole subset, and a tie keeps 0.
        for (int p = 0; p < 2; ++p) {
            Subset6 candidate;
            candidate.p = p;
            candidate.q[0] = {BC7Reference::quantize6(a.r, p), BC7Reference::quantize6(a.g, p),
                              BC7Reference::quantize6(a.b, p)};
            candidate.q[1] = {BC7Reference::quantize6(b.r, p), BC7Reference::quantize6(b.g, p),
                              BC7Reference::quantize6(b.b, p)};
            for (std::size_t e = 0; e < 2; ++e) {
                candidate.colour[e] = {BC7Reference::expand6(candidate.q[e][0], p),
                                       BC7Reference::expand6(candidate.q[e][1], p),
                                       BC7Reference::expand6(candidate.q[e][2], p)};
            }
            auto distance = [](const Rgb& x, const Rgb& y) {
                return (x.r - y.r) * (x.r - y.r) + (x.g - y.g) * (x.g - y.g) + (x.b - y.b) * (x.b - y.b);
            };
            const int error = distance(candidate.colour[0], a) + distance(candidate.colour[1], b);
            if (p == 0 || error < bestError) {
                subsets[static_cast<std::size_t>(s)] = candidate;
                bestError = error;
            }
        }
    }

    std::array<I4, 4> inOne{};
    for (std::size_t v = 0; v < 4; ++v) {
        // Negating the bit turns 1 into an all-ones lane and leaves 0 as it is, which is the mask
        // form select expects.
        auto bit = [&](std::size_t k) { return -static_cast<int>((mask >> k) & 1U); };
        inOne[v] = I4{bit(v * 4), bit(v * 4 + 1), bit(v * 4 + 2), bit(v * 4 + 3)};
    }
    std::array<F4, 4> best{};
    std::array<I4, 4> index{};
    for (std::size_t i = 0; i < 8; ++i) {
        const Rgb e0 = interpolate(subsets[0].colour[0], subsets[0].colour[1], kWeights3[i]);
        const Rgb e1 = interpolate(subsets[1].colour[0], subsets[1].colour[1], kWeights3[i]);
        const I4 number = splatInt(static_cast<std::int32_t>(i));
        for (std::size_t v = 0; v < 4; ++v) {
            // Each lane takes entry i from the palette of its own pixel's subset, so a single pass
            // over eight entries serves both subsets.
            const F4 r = select(inOne[v], splat(static_cast<float>(e1.r)), splat(static_cast<float>(e0.r)));
            const F4 g = select(inOne[v], splat(static_cast<float>(e1.g)), splat(static_cast<float>(e0.g)));
            const F4 b = select(inOne[v], splat(static_cast<float>(e1.b)), splat(static_cast<float>(e0.b)));
            keepNearer(best[v], index[v], squaredError(lanes, v, r, g, b), number, i == 0);
        }
    }
    std::array<int, 16> indices{};
    storeIndices(index, indices);
    const int error = laneSum(best);

    const std::array<int, 2> anchors{0, anchor1};
    for (int s = 0; s < 2; ++s) {
        // Each subset's anchor index is stored in two bits, so its top bit, 4, must be clear.
        // Otherwise the endpoints are swapped and the subset's indices mirrored: 6 (weight 55)
        // becomes 1 (weight 9), the same colour. The p-bit is shared by both endpoints and stays.
        if ((indices[static_cast<std::size_t>(anchors[static_cast<std::size_t>(s)])] & 4) == 0) {
            continue;
        }
        Subset6& subset = subsets[static_cast<std::size_t>(s)];
        std::swap(subset.q[0], subset.q[1]);
        std::swap(subset.colour[0], subset.colour[1]);
        for (int k = 0; k < 16; ++k) {
            // Only this subset's endpoints were swapped, so mirroring the other subset's indices
            // would change its colours.
            if (((mask >> k) & 1) == s) {
                indices[static_cast<std::size_t>(k)] = 7 - indices[static_cast<std::size_t>(k)];
            }
        }
    }
    return {BC7Reference::packMode1(partition, subsets, indices), error};
}

// One channel of a flat block quantised to 7 bits with either p-bit: the value and its squared error.
struct FlatChannel {
    std::array<int, 2> q{};
    std::array<int, 2> error{};
};

// Built on the first call and only read afterwards; the language makes that first initialisation
// safe between threads.
const std::array<FlatChannel, 256>& flatChannels() {
    static const std::array<FlatChannel, 256> table = [] {
        std::array<FlatChannel, 256> t{};
        for (int e = 0; e < 256; ++e) {
            for (int p = 0; p < 2; ++p) {
                // Finds the q for which 2q + p is nearest to e. For e = 255 and p = 0, 127.5
                // rounds to 128 and is clamped to 127, giving 254 and error 1; with p = 1, q is
                // 127 and the error 0.
                const auto q = std::clamp(
                    static_cast<int>(std::nearbyint((static_cast<float>(e) - static_cast<float>(p)) * 0.5F)),
                    0, 127);
                t[static_cast<std::size_t>(e)].q[static_cast<std::size_t>(p)] = q;
                t[static_cast<std::size_t>(e)].error[static_cast<std::size_t>(p)] =
                    (2 * q + p - e) * (2 * q + p - e);
            }
        }
        return t;
    }();
    return table;
}

// One colour: both endpoints are that colour quantised (p 1 only when strictly better), every index 0. The
// error, at most one per pixel, never reaches the mode-1 threshold, and with every index equal the refit has
// no determinant, so nothing else can move.
void packFlat(std::uint32_t colour, BC7Block& block) {
    const auto& table = flatChannels();
    const std::array<std::size_t, 3> e{(colour >> 16) & 0xFFU, (colour >> 8) & 0xFFU, colour & 0xFFU};
    const int error0 = table[e[0]].error[0] + table[e[1]].error[0] + table[e[2]].error[0];
    const int error1 = table[e[0]].error[1] + table[e[1]].error[1] + table[e[2]].error[1];
    // One p-bit serves all three channels, so their errors are added before choosing. For channels
    // 3, 3 and 4 the errors are 2 with p = 0 and 1 with p = 1, so p is 1.
    const std::size_t p = error1 < error0 ? 1 : 0;
    // BC7Reference::packMode6 of that endpoint twice with every index 0, written out: mode bit 6, the
    // channels twice each, both alphas 127, both p-bits; the block is two little-endian 64-bit halves.
    std::uint64_t low = 64;
    for (std::size_t ch = 0; ch < 3; ++ch) {
        const auto q = static_cast<std::uint64_t>(table[e[ch]].q[p]);
        // The two copies of a channel sit side by side, seven bits each: red at bits 7 and 14,
        // green at 21 and 28, blue at 35 and 42. They end just below the alphas at bit 49.
        low |= q << (7 + 14 * ch);
        low |= q << (14 + 14 * ch);
    }
    low |= std::uint64_t{127} << 49;
    low |= std::uint64_t{127} << 56;
    low |= static_cast<std::uint64_t>(p) << 63;
    // The first p-bit is bit 63 and the second bit 64, so the upper half is p itself, with the
    // zero indices above it.
    const std::uint64_t halves[2] = {low, p};
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(block.data(), halves, sizeof halves);
}

// Writes the block only when it returns true. The top byte of each texel is masked off, so pixels
// that differ only there still count as equal.
bool flatBlock(const BC7Texels& texels, BC7Block& block) {
    const std::uint32_t first = texels[0] & 0xFFFFFFU;
    bool flat = true;
    for (std::size_t k = 1; k < 16; ++k) {
        flat = flat && (texels[k] & 0xFFFFFFU) == first;
    }
    if (flat) {
        packFlat(first, block);
    }
    return flat;
}

// The chooser passed in decides only which build of the partition search runs, and both builds
// must return the same partition for the bytes to agree.
BC7Block encodeBC7Using(const BC7Texels& texels, int (*choosePartition)(const Pixels&)) {
    // The block is left uninitialised on purpose and is returned only after flatBlock has filled
    // it.
    if (BC7Block block; flatBlock(texels, block)) {
        return block;
    }
    const Pixels px = BC7Reference::pixelsOf(texels);
    const Lanes lanes = lanesOf(px);
    const Encoded mode6 = encodeMode6(px, lanes);
    // The partition search and mode 1 are the costly part, so they run only for blocks that mode 6
    // leaves above the threshold.
    if (mode6.error > BC7Tables::kMode1Threshold) {
        const Encoded mode1 = encodeMode1(px, lanes, choosePartition(px));
        // On equal errors mode 6 stays. The lane kernel uses the same strict comparison, and the
        // two must change together.
        if (mode1.error < mode6.error) {
            return mode1.block;
        }
    }
    return mode6.block;
}

} // namespace

// Lets the lane kernels write flat blocks through the same code as the single-block encoder, so
// the bytes match.
void BC7Lanes::encodeFlat(std::uint32_t colour, BC7Block& block) {
    packFlat(colour & 0xFFFFFFU, block);
}

BC7Block encodeBC7(const BC7Texels& texels) {
    // The processor is asked once, on the first call, and the choice is kept for the life of the
    // program.
    static const auto choose = __builtin_cpu_supports("avx2") ? choosePartitionAvx2 : choosePartitionBaseline;
    return encodeBC7Using(texels, choose);
}

BC7Block encodeBC7Baseline(const BC7Texels& texels) {
    return encodeBC7Using(texels, choosePartitionBaseline);
}

bool bc7PathAvailable(BC7Path path) {
    switch (path) {
    case BC7Path::plain:
        return true;
    case BC7Path::avx2:
        return __builtin_cpu_supports("avx2");
    case BC7Path::avx512:
        // AVX-512F alone is not enough: the path counts as available only if the VL, BW and DQ
        // extensions are there too.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
    }
    return false;
}

// The names are string literals, so the caller neither frees nor copies them. A value outside the
// enumeration gives a question mark.
const char* bc7PathName(BC7Path path) {
    switch (path) {
    case BC7Path::plain:
        return "plain";
    case BC7Path::avx2:
        return "avx2";
    case BC7Path::avx512:
        return "avx512";
    }
    return "?";
}

BC7Path bc7FastestPath() {
    // Tested from widest to narrowest, so the first available path wins; plain needs no test
    // because it is always available.
    static const BC7Path fastest = bc7PathAvailable(BC7Path::avx512) ? BC7Path::avx512
                                   : bc7PathAvailable(BC7Path::avx2) ? BC7Path::avx2
                                                                     : BC7Path::plain;
    return fastest;
}

void encodeBC7Blocks(std::span<const BC7Texels> texels, std::span<BC7Block> blocks) {
    encodeBC7Blocks(bc7FastestPath(), texels, blocks);
}

// Each block is encoded independently of the others, so the paths may group them as they like.
// Asking for a path the processor lacks would run instructions it cannot execute.
void encodeBC7Blocks(BC7Path path, std::span<const BC7Texels> texels, std::span<BC7Block> blocks) {
    // If the spans differ in size, only the common length is encoded and any further output blocks
    // are left untouched.
    const std::size_t count = std::min(texels.size(), blocks.size());
    switch (path) {
    case BC7Path::plain:
        for (std::size_t i = 0; i < count; ++i) {
            blocks[i] = encodeBC7Baseline(texels[i]);
        }
        return;
    case BC7Path::avx2:
        BC7Lanes::encodeAvx2(texels.data(), blocks.data(), count);
        return;
    case BC7Path::avx512:
        BC7Lanes::encodeAvx512(texels.data(), blocks.data(), count);
        return;
    }
}

} // namespace kestrova

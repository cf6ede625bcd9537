#pragma once

// The block encoder with one block per vector lane: included only by the sources that build it for one
// instruction set each. Everything here has internal linkage and uses no library templates, so each of
// those sources keeps its own copy for its own instruction set and the linker never hands code built for
// a wider set to a caller on a narrower one.
//
// Every lane performs exactly the float32 operations of BC7Reference, in its order: the same sums in the
// same sequence, division and square root correctly rounded (never a reciprocal estimate), nothing fused
// (the sources are built with -ffp-contract=off and no fused intrinsic appears). Where a lane must skip a
// step the reference skips (an early stop, a non-member pixel), it keeps its old value by selection. Sums
// of integers, exact in any order, are taken in whatever order is cheapest.

#include "host/capture/BC7Lanes.h"
#include "host/capture/BC7Tables.h"

#include <cstdint>
#include <cstring>
#include <immintrin.h>

namespace kestrova::BC7Lanes {
namespace {

// The format's tables as plain arrays, filled at compile time.
struct LaneTables {
    std::int32_t weights4[16];
    std::int32_t weights3[16]; // eight entries, padded for sixteen-entry lookups
    std::int32_t partitions[64];
    std::int32_t anchors[64];
    std::int32_t counts[64]; // subset 1's size
};

constexpr LaneTables makeLaneTables() {
    LaneTables t{};
    for (std::size_t i = 0; i < 16; ++i) {
        t.weights4[i] = BC7Tables::kWeights4[i];
        t.weights3[i] = i < 8 ? BC7Tables::kWeights3[i] : 0;
    }
    for (std::size_t p = 0; p < 64; ++p) {
        t.partitions[p] = BC7Tables::kPartitions[p];
        t.anchors[p] = BC7Tables::kAnchors[p];
        int n = 0;
        for (int k = 0; k < 16; ++k) {
            n += (BC7Tables::kPartitions[p] >> k) & 1;
        }
        t.counts[p] = n;
    }
    return t;
}

constexpr LaneTables kLaneTables = makeLaneTables();

constexpr bool powerOfTwo(int n) {
    return n > 0 && (n & (n - 1)) == 0;
}

// Lanes of float32, int32 and uint32 (vector sizes cannot depend on a template parameter).
template <int W>
struct LaneTypes;
template <>
struct LaneTypes<8> {
    using F = float __attribute__((vector_size(32)));
    using I = std::int32_t __attribute__((vector_size(32)));
    using U = std::uint32_t __attribute__((vector_size(32)));
};
template <>
struct LaneTypes<16> {
    using F = float __attribute__((vector_size(64)));
    using I = std::int32_t __attribute__((vector_size(64)));
    using U = std::uint32_t __attribute__((vector_size(64)));
};

template <int W>
struct LaneKernel {
    using F = typename LaneTypes<W>::F;
    using I = typename LaneTypes<W>::I;
    using U = typename LaneTypes<W>::U;

    // The block's pixels, channel by channel, one block per lane.
    struct Pixels {
        I ri[16];
        I gi[16];
        I bi[16];
        F r[16];
        F g[16];
        F b[16];
    };

    // An endpoint pair of either mode, lane by lane: quantised channels, p-bits and decoded colours.
    struct Endpoints {
        I q0[3];
        I q1[3];
        I p0;
        I p1;
        I c0[3];
        I c1[3];
    };

    struct Result {
        U words[4]; // the blocks, as four little-endian 32-bit words
        I error;
    };

    [[gnu::always_inline]] static F splat(float v) {
        F out{};
        return out + v;
    }
    [[gnu::always_inline]] static I splat(std::int32_t v) {
        I out{};
        return out + v;
    }
    [[gnu::always_inline]] static F toFloat(I v) { return __builtin_convertvector(v, F); }
    // For values that are already whole numbers.
    [[gnu::always_inline]] static I toInt(F v) { return __builtin_convertvector(v, I); }
    [[gnu::always_inline]] static U toWord(I v) { return __builtin_convertvector(v, U); }
    [[gnu::always_inline]] static I minimum(I a, I b) { return a < b ? a : b; }
    [[gnu::always_inline]] static I maximum(I a, I b) { return a < b ? b : a; }
    [[gnu::always_inline]] static I absolute(I a) { return a < 0 ? -a : a; }
    // Whether any lane of an all-ones-or-zero mask is set.
    [[gnu::always_inline]] static bool anyLane(I mask) {
        if constexpr (W == 8) {
            return _mm256_movemask_ps(__builtin_bit_cast(__m256, mask)) != 0;
        } else {
            const __m512i m = __builtin_bit_cast(__m512i, mask);
            return _mm512_test_epi32_mask(m, m) != 0;
        }
    }

    // Correctly rounded, as std::sqrt.
    [[gnu::always_inline]] static F squareRoot(F v) {
        if constexpr (W == 8) {
            return __builtin_bit_cast(F, _mm256_sqrt_ps(__builtin_bit_cast(__m256, v)));
        } else {
            return __builtin_bit_cast(F, _mm512_sqrt_ps(__builtin_bit_cast(__m512, v)));
        }
    }
    // To the nearest whole number, halves to even, as std::nearbyint in the default rounding mode.
    [[gnu::always_inline]] static F roundHalfEven(F v) {
        if constexpr (W == 8) {
            return __builtin_bit_cast(F, _mm256_round_ps(__builtin_bit_cast(__m256, v),
                                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        } else {
            return __builtin_bit_cast(F, _mm512_roundscale_ps(__builtin_bit_cast(__m512, v),
                                                              _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
        }
    }
    // table[index] per lane, index in [0, 16).
    [[gnu::always_inline]] static I lookup16(const std::int32_t (&table)[16], I index) {
        if constexpr (W == 8) {
            __m256i low;
            __m256i high;
            std::memcpy(&low, table, sizeof low);
            std::memcpy(&high, table + 8, sizeof high);
            const __m256i i = __builtin_bit_cast(__m256i, index);
            const I a = __builtin_bit_cast(I, _mm256_permutevar8x32_epi32(low, i));
            const I b = __builtin_bit_cast(I, _mm256_permutevar8x32_epi32(high, i));
            return index > 7 ? b : a;
        } else {
            __m512i t;
            std::memcpy(&t, table, sizeof t);
            return __builtin_bit_cast(I, _mm512_permutexvar_epi32(__builtin_bit_cast(__m512i, index), t));
        }
    }
    // Shifts by a count per lane; counts of 32 and more give 0.
    [[gnu::always_inline]] static U shiftLeft(U v, I count) {
        if constexpr (W == 8) {
            return __builtin_bit_cast(
                U, _mm256_sllv_epi32(__builtin_bit_cast(__m256i, v), __builtin_bit_cast(__m256i, count)));
        } else {
            return __builtin_bit_cast(
                U, _mm512_sllv_epi32(__builtin_bit_cast(__m512i, v), __builtin_bit_cast(__m512i, count)));
        }
    }
    [[gnu::always_inline]] static U shiftRight(U v, I count) {
        if constexpr (W == 8) {
            return __builtin_bit_cast(
                U, _mm256_srlv_epi32(__builtin_bit_cast(__m256i, v), __builtin_bit_cast(__m256i, count)));
        } else {
            return __builtin_bit_cast(
                U, _mm512_srlv_epi32(__builtin_bit_cast(__m512i, v), __builtin_bit_cast(__m512i, count)));
        }
    }

    // base[offset + k] for each lane.
    [[gnu::always_inline]] static I gather(const std::uint32_t* base, I offset) {
        if constexpr (W == 8) {
            return __builtin_bit_cast(I, _mm256_i32gather_epi32(reinterpret_cast<const int*>(base),
                                                                __builtin_bit_cast(__m256i, offset), 4));
        } else {
            return __builtin_bit_cast(I,
                                      _mm512_i32gather_epi32(__builtin_bit_cast(__m512i, offset), base, 4));
        }
    }

    // The blocks whose first words lie at base + offset, one per lane.
    static void load(const std::uint32_t* base, I offset, Pixels& px) {
        for (int k = 0; k < 16; ++k) {
            const I w = gather(base, offset + k);
            px.ri[k] = (w >> 16) & 0xFF;
            px.gi[k] = (w >> 8) & 0xFF;
            px.bi[k] = w & 0xFF;
            px.r[k] = toFloat(px.ri[k]);
            px.g[k] = toFloat(px.gi[k]);
            px.b[k] = toFloat(px.bi[k]);
        }
    }

    // BC7Reference::extremes for the members of one subset (all-ones lanes in member[k]).
    static void extremes(const Pixels& px, const I (&member)[16], I& iMin, I& iMax) {
        F sx{};
        F sy{};
        F sz{};
        I count{};
        for (int k = 0; k < 16; ++k) {
            const I m = member[k];
            sx = m ? sx + px.r[k] : sx;
            sy = m ? sy + px.g[k] : sy;
            sz = m ? sz + px.b[k] : sz;
            count -= m;
        }
        const F n = toFloat(count);
        const F mx = sx / n;
        const F my = sy / n;
        const F mz = sz / n;
        // The covariance's columns cx, cy, cz; cx.y and cy.x (and the other mirrored pairs) are the same
        // products summed in the same order, so each is kept once.
        F xx{};
        F xy{};
        F xz{};
        F yy{};
        F yz{};
        F zz{};
        for (int k = 0; k < 16; ++k) {
            const I m = member[k];
            const F dx = px.r[k] - mx;
            const F dy = px.g[k] - my;
            const F dz = px.b[k] - mz;
            xx = m ? xx + dx * dx : xx;
            xy = m ? xy + dy * dx : xy;
            xz = m ? xz + dz * dx : xz;
            yy = m ? yy + dy * dy : yy;
            yz = m ? yz + dz * dy : yz;
            zz = m ? zz + dz * dz : zz;
        }
        const I takeY = yy > xx;
        F ax = takeY ? xy : xx;
        F ay = takeY ? yy : xy;
        F az = takeY ? yz : xz;
        const F largest = takeY ? yy : xx;
        const I takeZ = zz > largest;
        ax = takeZ ? xz : ax;
        ay = takeZ ? yz : ay;
        az = takeZ ? zz : az;
        I active = splat(std::int32_t{-1});
        for (int round = 0; round < 4; ++round) {
            const F len = squareRoot(ax * ax + ay * ay + az * az);
            active &= ~(len < splat(1e-6F));
            if (!anyLane(active)) {
                break;
            }
            const F ux = ax / len;
            const F uy = ay / len;
            const F uz = az / len;
            const F nx = xx * ux + xy * uy + xz * uz;
            const F ny = xy * ux + yy * uy + yz * uz;
            const F nz = xz * ux + yz * uy + zz * uz;
            ax = active ? nx : ax;
            ay = active ? ny : ay;
            az = active ? nz : az;
        }
        I seen{};
        F tMin{};
        F tMax{};
        iMin = I{};
        iMax = I{};
        for (int k = 0; k < 16; ++k) {
            const I m = member[k];
            const F t = (px.r[k] - mx) * ax + (px.g[k] - my) * ay + (px.b[k] - mz) * az;
            const I first = m & ~seen;
            const I lower = m & (first | (t < tMin));
            const I higher = m & (first | (t > tMax));
            tMin = lower ? t : tMin;
            iMin = lower ? splat(k) : iMin;
            tMax = higher ? t : tMax;
            iMax = higher ? splat(k) : iMax;
            seen |= m;
        }
    }

    // The pixel at a per-lane index, channel by channel.
    static void pick(const Pixels& px, I index, F (&out)[3]) {
        out[0] = px.r[0];
        out[1] = px.g[0];
        out[2] = px.b[0];
        for (int k = 1; k < 16; ++k) {
            const I here = index == k;
            out[0] = here ? px.r[k] : out[0];
            out[1] = here ? px.g[k] : out[1];
            out[2] = here ? px.b[k] : out[2];
        }
    }
    static void pick(const Pixels& px, I index, I (&out)[3]) {
        out[0] = px.ri[0];
        out[1] = px.gi[0];
        out[2] = px.bi[0];
        for (int k = 1; k < 16; ++k) {
            const I here = index == k;
            out[0] = here ? px.ri[k] : out[0];
            out[1] = here ? px.gi[k] : out[1];
            out[2] = here ? px.bi[k] : out[2];
        }
    }

    // BC7Reference::quantize7: q, p and the colour 2q + p.
    static void quantize7(const F (&e)[3], I (&q)[3], I& p, I (&colour)[3]) {
        I candidate[2][3];
        F error[2];
        for (int bit = 0; bit < 2; ++bit) {
            F d[3];
            for (int ch = 0; ch < 3; ++ch) {
                const F half = (e[ch] - static_cast<float>(bit)) * 0.5F;
                candidate[bit][ch] = minimum(maximum(toInt(roundHalfEven(half)), splat(0)), splat(127));
                d[ch] = toFloat(2 * candidate[bit][ch] + bit) - e[ch];
            }
            error[bit] = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
        const I one = error[1] < error[0];
        p = one & 1;
        for (int ch = 0; ch < 3; ++ch) {
            q[ch] = one ? candidate[1][ch] : candidate[0][ch];
            colour[ch] = 2 * q[ch] + p;
        }
    }

    [[gnu::always_inline]] static I interpolate(I c0, I c1, std::int32_t w) {
        return ((64 - w) * c0 + w * c1 + 32) >> 6;
    }

    // The palette search of mode 6: nearest entry, lowest index on ties; returns the total error. With
    // pixel p and entry e, |p - e|^2 = |p|^2 + (|e|^2 - 2 p.e), and |p|^2 is the same for every entry, so
    // the entries are compared by the bracket alone. Each entry's key is 16 (bracket + kOffset) + its
    // index: the smallest key is the nearest entry, the lowest index on ties. Every term and partial sum
    // is a whole number below 2^24, exact in float in any order.
    static constexpr std::int32_t kOffset = 2 * 3 * 255 * 255; // the bracket's most negative value

    static I assignIndices16(const Pixels& px, const I (&c0)[3], const I (&c1)[3], I (&indices)[16]) {
        F er[16];
        F eg[16];
        F eb[16];
        F ee[16];
        for (int i = 0; i < 16; ++i) {
            const F r = toFloat(interpolate(c0[0], c1[0], kLaneTables.weights4[i]));
            const F g = toFloat(interpolate(c0[1], c1[1], kLaneTables.weights4[i]));
            const F b = toFloat(interpolate(c0[2], c1[2], kLaneTables.weights4[i]));
            ee[i] = 16.0F * (r * r + g * g + b * b + static_cast<float>(kOffset)) + static_cast<float>(i);
            er[i] = -32.0F * r;
            eg[i] = -32.0F * g;
            eb[i] = -32.0F * b;
        }
        I total{};
        for (int k = 0; k < 16; ++k) {
            const F r = px.r[k];
            const F g = px.g[k];
            const F b = px.b[k];
            F best = ee[0] + r * er[0] + g * eg[0] + b * eb[0];
            for (int i = 1; i < 16; ++i) {
                const F key = ee[i] + r * er[i] + g * eg[i] + b * eb[i];
                best = key < best ? key : best;
            }
            const I key = toInt(best);
            indices[k] = key & 15;
            total += (key >> 4) - kOffset + (px.ri[k] * px.ri[k] + px.gi[k] * px.gi[k] + px.bi[k] * px.bi[k]);
        }
        return total;
    }

    // ORs a field into the words at a fixed bit position.
    [[gnu::always_inline]] static void put(U (&words)[4], I value, int position) {
        const U v = toWord(value);
        const int word = position >> 5;
        const int shift = position & 31;
        words[word] |= v << shift;
        if (shift != 0 && word < 3) {
            words[word + 1] |= v >> (32 - shift);
        }
    }
    // The same at a bit position per lane.
    [[gnu::always_inline]] static void put(U (&words)[4], I value, I position) {
        const U v = toWord(value);
        for (int word = 0; word < 4; ++word) {
            const I offset = position - 32 * word;
            words[word] |= offset < 0 ? shiftRight(v, -offset) : shiftLeft(v, offset);
        }
    }

    static Result encodeMode6(const Pixels& px) {
        I all[16];
        for (I& m : all) {
            m = splat(std::int32_t{-1});
        }
        I iMin;
        I iMax;
        extremes(px, all, iMin, iMax);
        Endpoints e{};
        F a[3];
        F b[3];
        pick(px, iMin, a);
        pick(px, iMax, b);
        quantize7(a, e.q0, e.p0, e.c0);
        quantize7(b, e.q1, e.p1, e.c1);
        I indices[16];
        I error = assignIndices16(px, e.c0, e.c1, indices);

        const I refit = error > 0;
        if (anyLane(refit)) {
            // Every term is a whole number (the reference's terms times 4096 or 64) below 2^24: these
            // sums are exact in any order, and scaling them back is exact.
            F sa{};
            F sb{};
            F sc{};
            F x0[3]{};
            F x1[3]{};
            for (int k = 0; k < 16; ++k) {
                const F w = toFloat(lookup16(kLaneTables.weights4, indices[k]));
                const F v = 64.0F - w;
                sa += v * v;
                sb += v * w;
                sc += w * w;
                x0[0] += v * px.r[k];
                x0[1] += v * px.g[k];
                x0[2] += v * px.b[k];
                x1[0] += w * px.r[k];
                x1[1] += w * px.g[k];
                x1[2] += w * px.b[k];
            }
            const F fa = sa / 4096.0F;
            const F fb = sb / 4096.0F;
            const F fc = sc / 4096.0F;
            const F det = fa * fc - fb * fb;
            const I ok = refit & ((det < 0 ? -det : det) > splat(1e-4F));
            if (anyLane(ok)) {
                F r0[3];
                F r1[3];
                for (int ch = 0; ch < 3; ++ch) {
                    const F p0 = x0[ch] / 64.0F;
                    const F p1 = x1[ch] / 64.0F;
                    const F v0 = (p0 * fc - p1 * fb) / det;
                    const F v1 = (p1 * fa - p0 * fb) / det;
                    // std::min(std::max(v, 0), 255)
                    r0[ch] = v0 < 0.0F ? splat(0.0F) : v0;
                    r0[ch] = 255.0F < r0[ch] ? splat(255.0F) : r0[ch];
                    r1[ch] = v1 < 0.0F ? splat(0.0F) : v1;
                    r1[ch] = 255.0F < r1[ch] ? splat(255.0F) : r1[ch];
                }
                Endpoints f{};
                quantize7(r0, f.q0, f.p0, f.c0);
                quantize7(r1, f.q1, f.p1, f.c1);
                I refitIndices[16];
                const I refitError = assignIndices16(px, f.c0, f.c1, refitIndices);
                const I take = ok & (refitError < error);
                for (int ch = 0; ch < 3; ++ch) {
                    e.q0[ch] = take ? f.q0[ch] : e.q0[ch];
                    e.q1[ch] = take ? f.q1[ch] : e.q1[ch];
                }
                e.p0 = take ? f.p0 : e.p0;
                e.p1 = take ? f.p1 : e.p1;
                for (int k = 0; k < 16; ++k) {
                    indices[k] = take ? refitIndices[k] : indices[k];
                }
                error = take ? refitError : error;
            }
        }

        // The anchor: pixel 0's index must have its top bit clear.
        const I swap = indices[0] >= 8;
        for (int ch = 0; ch < 3; ++ch) {
            const I q0 = e.q0[ch];
            e.q0[ch] = swap ? e.q1[ch] : q0;
            e.q1[ch] = swap ? q0 : e.q1[ch];
        }
        const I p0 = e.p0;
        e.p0 = swap ? e.p1 : p0;
        e.p1 = swap ? p0 : e.p1;
        for (I& index : indices) {
            index = swap ? 15 - index : index;
        }

        Result out{};
        out.error = error;
        put(out.words, splat(64), 0);
        for (int ch = 0; ch < 3; ++ch) {
            put(out.words, e.q0[ch], 7 + ch * 14);
            put(out.words, e.q1[ch], 14 + ch * 14);
        }
        put(out.words, splat(127), 49);
        put(out.words, splat(127), 56);
        put(out.words, e.p0, 63);
        put(out.words, e.p1, 64);
        put(out.words, indices[0], 65);
        for (int k = 1; k < 16; ++k) {
            put(out.words, indices[k], 64 + 4 * k);
        }
        return out;
    }

    // Subset 0 and 1's sums as in BC7Reference::partitionScore: n, sums, squares, cross products.
    static F lineResidual(float n, const I (&sums)[9]) {
        const F sx = toFloat(sums[0]);
        const F sy = toFloat(sums[1]);
        const F sz = toFloat(sums[2]);
        F mx;
        F my;
        F mz;
        if (powerOfTwo(static_cast<int>(n))) {
            // Dividing by a power of two is exact scaling, the same as multiplying by its inverse.
            const float inverse = 1.0F / n;
            mx = sx * inverse;
            my = sy * inverse;
            mz = sz * inverse;
        } else {
            mx = sx / n;
            my = sy / n;
            mz = sz / n;
        }
        const F xx = toFloat(sums[3]) - sx * mx;
        const F yy = toFloat(sums[4]) - sy * my;
        const F zz = toFloat(sums[5]) - sz * mz;
        const F xy = toFloat(sums[6]) - sx * my;
        const F xz = toFloat(sums[7]) - sx * mz;
        const F yz = toFloat(sums[8]) - sy * mz;
        const I takeY = yy > xx;
        F vx = takeY ? xy : xx;
        F vy = takeY ? yy : xy;
        F vz = takeY ? yz : xz;
        const F largest = takeY ? yy : xx;
        const I takeZ = zz > largest;
        vx = takeZ ? xz : vx;
        vy = takeZ ? yz : vy;
        vz = takeZ ? zz : vz;
        F lambda{};
        I active = splat(std::int32_t{-1});
        for (int round = 0; round < 3; ++round) {
            const F len = squareRoot(vx * vx + vy * vy + vz * vz);
            active &= ~(len < splat(1e-6F));
            if (!anyLane(active)) {
                break;
            }
            const F ux = vx / len;
            const F uy = vy / len;
            const F uz = vz / len;
            const F mvx = xx * ux + xy * uy + xz * uz;
            const F mvy = xy * ux + yy * uy + yz * uz;
            const F mvz = xz * ux + yz * uy + zz * uz;
            lambda = active ? ux * mvx + uy * mvy + uz * mvz : lambda;
            vx = active ? mvx : vx;
            vy = active ? mvy : vy;
            vz = active ? mvz : vz;
        }
        const F residual = xx + yy + zz - lambda;
        return residual < 0.0F ? splat(0.0F) : residual; // std::max(residual, 0)
    }

    // BC7Reference::bestPartition per lane; gives the partition's number, mask and anchor.
    static void bestPartition(const Pixels& px, I& partition, I& mask, I& anchor) {
        I terms[16][9];
        I total[9]{};
        for (int k = 0; k < 16; ++k) {
            const I r = px.ri[k];
            const I g = px.gi[k];
            const I b = px.bi[k];
            const I t[9] = {r, g, b, r * r, g * g, b * b, r * g, r * b, g * b};
            for (int j = 0; j < 9; ++j) {
                terms[k][j] = t[j];
                total[j] += t[j];
            }
        }
        F bestScore{};
        partition = I{};
        mask = splat(kLaneTables.partitions[0]);
        anchor = splat(kLaneTables.anchors[0]);
        for (int p = 0; p < 64; ++p) {
            const std::int32_t bits = kLaneTables.partitions[p];
            I one[9]{};
            for (int k = 0; k < 16; ++k) {
                if (((bits >> k) & 1) != 0) {
                    for (int j = 0; j < 9; ++j) {
                        one[j] += terms[k][j];
                    }
                }
            }
            I zero[9];
            for (int j = 0; j < 9; ++j) {
                zero[j] = total[j] - one[j];
            }
            const int n1 = kLaneTables.counts[p];
            const F score =
                lineResidual(static_cast<float>(16 - n1), zero) + lineResidual(static_cast<float>(n1), one);
            if (p == 0) {
                bestScore = score;
                continue;
            }
            const I better = score < bestScore;
            bestScore = better ? score : bestScore;
            partition = better ? splat(p) : partition;
            mask = better ? splat(bits) : mask;
            anchor = better ? splat(kLaneTables.anchors[p]) : anchor;
        }
    }

    [[gnu::always_inline]] static I expand6(I q, I p) {
        const I v = 2 * q + p;
        return (v << 1) | (v >> 6);
    }

    // BC7Reference::quantize6 per lane.
    static I quantize6(I e, I p) {
        const F scaled = toFloat(e) * 127.0F / 255.0F;
        const I mid =
            minimum(maximum(toInt(roundHalfEven((scaled - toFloat(p)) * 0.5F)), splat(0)), splat(63));
        const I lo = maximum(mid - 1, splat(0));
        const I hi = minimum(mid + 1, splat(63));
        I choice = mid;
        I distance = absolute(expand6(mid, p) - e);
        const I dLo = absolute(expand6(lo, p) - e);
        const I takeLo = dLo < distance;
        choice = takeLo ? lo : choice;
        distance = takeLo ? dLo : distance;
        return absolute(expand6(hi, p) - e) < distance ? hi : choice;
    }

    static Result encodeMode1(const Pixels& px, I partition, I mask, I anchor) {
        I member[2][16];
        for (int k = 0; k < 16; ++k) {
            member[1][k] = -((mask >> k) & 1);
            member[0][k] = ~member[1][k];
        }
        Endpoints s[2]{};
        for (int subset = 0; subset < 2; ++subset) {
            I iMin;
            I iMax;
            extremes(px, member[subset], iMin, iMax);
            I a[3];
            I b[3];
            pick(px, iMin, a);
            pick(px, iMax, b);
            I q[2][2][3];
            I colour[2][2][3];
            I error[2];
            for (int bit = 0; bit < 2; ++bit) {
                const I p = splat(bit);
                error[bit] = I{};
                for (int ch = 0; ch < 3; ++ch) {
                    q[bit][0][ch] = quantize6(a[ch], p);
                    q[bit][1][ch] = quantize6(b[ch], p);
                    colour[bit][0][ch] = expand6(q[bit][0][ch], p);
                    colour[bit][1][ch] = expand6(q[bit][1][ch], p);
                }
                I d0 = colour[bit][0][0] - a[0];
                I d1 = colour[bit][0][1] - a[1];
                I d2 = colour[bit][0][2] - a[2];
                error[bit] = d0 * d0 + d1 * d1 + d2 * d2;
                d0 = colour[bit][1][0] - b[0];
                d1 = colour[bit][1][1] - b[1];
                d2 = colour[bit][1][2] - b[2];
                error[bit] += d0 * d0 + d1 * d1 + d2 * d2;
            }
            const I one = error[1] < error[0];
            Endpoints& e = s[subset];
            e.p0 = one & 1;
            e.p1 = e.p0;
            for (int ch = 0; ch < 3; ++ch) {
                e.q0[ch] = one ? q[1][0][ch] : q[0][0][ch];
                e.q1[ch] = one ? q[1][1][ch] : q[0][1][ch];
                e.c0[ch] = one ? colour[1][0][ch] : colour[0][0][ch];
                e.c1[ch] = one ? colour[1][1][ch] : colour[0][1][ch];
            }
        }

        // Keys as in assignIndices16, with eight entries: 8 (|e|^2 - 2 p.e + kOffset) + index.
        F palette[2][8][4];
        for (int subset = 0; subset < 2; ++subset) {
            for (int i = 0; i < 8; ++i) {
                F c[3];
                for (int ch = 0; ch < 3; ++ch) {
                    c[ch] = toFloat(interpolate(s[subset].c0[ch], s[subset].c1[ch], kLaneTables.weights3[i]));
                    palette[subset][i][ch] = -16.0F * c[ch];
                }
                palette[subset][i][3] =
                    8.0F * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + static_cast<float>(kOffset)) +
                    static_cast<float>(i);
            }
        }
        I indices[16];
        I total{};
        for (int k = 0; k < 16; ++k) {
            const I inOne = member[1][k];
            const F r = px.r[k];
            const F g = px.g[k];
            const F b = px.b[k];
            auto keyOf = [&](int i) {
                return (inOne ? palette[1][i][3] : palette[0][i][3]) +
                       r * (inOne ? palette[1][i][0] : palette[0][i][0]) +
                       g * (inOne ? palette[1][i][1] : palette[0][i][1]) +
                       b * (inOne ? palette[1][i][2] : palette[0][i][2]);
            };
            F best = keyOf(0);
            for (int i = 1; i < 8; ++i) {
                const F key = keyOf(i);
                best = key < best ? key : best;
            }
            const I key = toInt(best);
            indices[k] = key & 7;
            total += (key >> 3) - kOffset + (px.ri[k] * px.ri[k] + px.gi[k] * px.gi[k] + px.bi[k] * px.bi[k]);
        }

        // The anchors: pixel 0 for subset 0, the partition's own for subset 1.
        I anchorIndex = indices[0];
        for (int k = 1; k < 16; ++k) {
            anchorIndex = anchor == k ? indices[k] : anchorIndex;
        }
        const I swap[2] = {(indices[0] & 4) != 0, (anchorIndex & 4) != 0};
        for (int subset = 0; subset < 2; ++subset) {
            Endpoints& e = s[subset];
            for (int ch = 0; ch < 3; ++ch) {
                const I q0 = e.q0[ch];
                e.q0[ch] = swap[subset] ? e.q1[ch] : q0;
                e.q1[ch] = swap[subset] ? q0 : e.q1[ch];
            }
        }
        for (int k = 0; k < 16; ++k) {
            const I flip = member[1][k] ? swap[1] : swap[0];
            indices[k] = flip ? 7 - indices[k] : indices[k];
        }

        Result out{};
        out.error = total;
        put(out.words, splat(2), 0);
        put(out.words, partition, 2);
        for (int ch = 0; ch < 3; ++ch) {
            for (int subset = 0; subset < 2; ++subset) {
                put(out.words, s[subset].q0[ch], 8 + ch * 24 + subset * 12);
                put(out.words, s[subset].q1[ch], 14 + ch * 24 + subset * 12);
            }
        }
        put(out.words, s[0].p0, 80);
        put(out.words, s[1].p0, 81);
        put(out.words, indices[0], 82);
        for (int k = 1; k < 16; ++k) {
            // Pixel 0 and the anchor take two bits, every other pixel three.
            const I position = 81 + 3 * k + (anchor < k);
            put(out.words, indices[k], position);
        }
        return out;
    }

    static void store(const Result& result, int lane, BC7Block& block) {
        const std::uint32_t words[4] = {result.words[0][lane], result.words[1][lane], result.words[2][lane],
                                        result.words[3][lane]};
        std::memcpy(&block, words, sizeof words);
    }

    // Flat blocks are answered at once; the others go through mode 6 a lane group at a time, and those
    // that mode 6 reproduces too poorly then through mode 1, again in full groups.
    static void encode(const BC7Texels* texels, BC7Block* blocks, std::size_t count) {
        static_assert(sizeof(BC7Texels) == 16 * sizeof(std::uint32_t));
        constexpr std::size_t kChunk = 256;
        std::uint16_t pending[kChunk];
        std::uint16_t second[kChunk];
        std::int32_t firstError[kChunk];
        std::uint32_t lastFlatColour = 0xFFFFFFFFU; // no colour yet
        BC7Block lastFlat{};
        for (std::size_t start = 0; start < count; start += kChunk) {
            const std::size_t size = count - start < kChunk ? count - start : kChunk;
            const BC7Texels* in = texels + start;
            BC7Block* out = blocks + start;
            const auto* words = reinterpret_cast<const std::uint32_t*>(in);
            std::size_t waiting = 0;
            for (std::size_t i = 0; i < size; ++i) {
                // Blocks of one colour are answered at once.
                const std::uint32_t* w = words + 16 * i;
                std::uint32_t differs = 0;
                for (int k = 1; k < 16; ++k) {
                    differs |= (w[k] ^ w[0]) & 0xFFFFFFU;
                }
                if (differs == 0) {
                    // Runs of one colour (a desktop's background) repeat the last flat block.
                    if ((w[0] & 0xFFFFFFU) != lastFlatColour) {
                        lastFlatColour = w[0] & 0xFFFFFFU;
                        encodeFlat(lastFlatColour, lastFlat);
                    }
                    out[i] = lastFlat;
                } else {
                    pending[waiting++] = static_cast<std::uint16_t>(i);
                }
            }
            std::size_t again = 0;
            for (std::size_t group = 0; group < waiting; group += W) {
                I offset;
                for (std::size_t lane = 0; lane < W; ++lane) {
                    const std::size_t at = group + lane < waiting ? group + lane : waiting - 1;
                    offset[lane] = 16 * pending[at];
                }
                Pixels px;
                load(words, offset, px);
                const Result mode6 = encodeMode6(px);
                for (std::size_t lane = 0; lane < W && group + lane < waiting; ++lane) {
                    const std::uint16_t i = pending[group + lane];
                    store(mode6, static_cast<int>(lane), out[i]);
                    if (mode6.error[lane] > BC7Tables::kMode1Threshold) {
                        second[again] = i;
                        firstError[again] = mode6.error[lane];
                        ++again;
                    }
                }
            }
            for (std::size_t group = 0; group < again; group += W) {
                I offset;
                for (std::size_t lane = 0; lane < W; ++lane) {
                    const std::size_t at = group + lane < again ? group + lane : again - 1;
                    offset[lane] = 16 * second[at];
                }
                Pixels px;
                load(words, offset, px);
                I partition;
                I mask;
                I anchor;
                bestPartition(px, partition, mask, anchor);
                const Result mode1 = encodeMode1(px, partition, mask, anchor);
                for (std::size_t lane = 0; lane < W && group + lane < again; ++lane) {
                    if (mode1.error[lane] < firstError[group + lane]) {
                        store(mode1, static_cast<int>(lane), out[second[group + lane]]);
                    }
                }
            }
        }
    }
};

} // namespace
} // namespace kestrova::BC7Lanes

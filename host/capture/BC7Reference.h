#pragma once

#include "host/capture/BC7Kernel.h"

#include <array>
#include <cstdint>

// The block encoder written step by step, one pixel and one partition at a time, without shortcuts. It
// defines the bytes: the fast kernel must match it exactly, and the tests check the steps one by one.
// Every floating-point value is float32 and every operation runs in the written order (this file and the
// fast kernel are compiled without contraction into fused multiply-adds).
namespace kestrova::BC7Reference {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

using Pixels = std::array<Rgb, 16>;

struct Vec3 {
    float x = 0;
    float y = 0;
    float z = 0;
};

struct Extremes {
    int iMin = 0; // the first member with the smallest projection on the principal axis
    int iMax = 0; // the first member with the largest
};

// An endpoint quantised to 7 bits plus a p-bit (mode 6).
struct Endpoint7 {
    std::array<int, 3> q{}; // 7-bit red, green, blue
    int p = 0;
    Rgb colour; // 2q + p
};

// The two endpoints of one mode-1 subset: 6-bit triples sharing one p-bit.
struct Subset6 {
    std::array<std::array<int, 3>, 2> q{};
    int p = 0;
    std::array<Rgb, 2> colour{};
};

struct Encoded {
    BC7Block block{};
    int error = 0; // squared RGB error of the decoded block
};

Pixels pixelsOf(const BC7Texels& texels);

Extremes extremes(const Pixels& pixels, std::uint16_t mask, int subset);

Endpoint7 quantize7(Vec3 e);

// One channel of a mode-1 endpoint: the 6-bit value whose expansion lies closest to `e`.
int quantize6(int e, int p);
int expand6(int q, int p);

// Residual of the best-fit line through a set of points given by their count and sums.
float lineResidual(int n, const std::array<int, 3>& sum, const std::array<int, 3>& squares,
                   const std::array<int, 3>& cross);

float partitionScore(const Pixels& pixels, int partition);
int bestPartition(const Pixels& pixels);

Encoded encodeMode6(const Pixels& pixels);
Encoded encodeMode1(const Pixels& pixels, int partition);

// Packs the standard layouts, indices already fixed up for the anchors.
BC7Block packMode6(const Endpoint7& e0, const Endpoint7& e1, const std::array<int, 16>& indices);
BC7Block packMode1(int partition, const std::array<Subset6, 2>& subsets, const std::array<int, 16>& indices);

BC7Block encodeBlock(const BC7Texels& texels);

} // namespace kestrova::BC7Reference

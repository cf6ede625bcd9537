// GCC 12's AVX-512 intrinsics start from a deliberately undefined register (_mm512_undefined_*), which its
// flow analysis reports as possibly uninitialised once inlined here (at -O1, as in the ThreadSanitizer
// build, as certainly uninitialised).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#include "host/capture/BC7LaneKernel.h"

namespace kestrova::BC7Lanes {

void encodeAvx512(const BC7Texels* texels, BC7Block* blocks, std::size_t count) {
    LaneKernel<16>::encode(texels, blocks, count);
}

} // namespace kestrova::BC7Lanes

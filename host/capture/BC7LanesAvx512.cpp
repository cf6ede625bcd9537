#include "host/capture/BC7LaneKernel.h"

namespace kestrova::BC7Lanes {

void encodeAvx512(const BC7Texels* texels, BC7Block* blocks, std::size_t count) {
    LaneKernel<16>::encode(texels, blocks, count);
}

} // namespace kestrova::BC7Lanes

/*
 * Instantiates the shared lane kernel at eight lanes, one block in each.
 */
#include "host/capture/BC7LaneKernel.h"

namespace kestrova::BC7Lanes {

void encodeAvx2(const BC7Texels* texels, BC7Block* blocks, std::size_t count) {
    LaneKernel<8>::encode(texels, blocks, count);
}

} // namespace kestrova::BC7Lanes

#pragma once

#include <cstddef>

namespace kestrova::test {

// Test helper over the test program's own replacement of the aligned operator new, which only tile and
// staging memory uses: counts those allocations and can make one of them fail.
std::size_t alignedAllocations();

// The `nth` aligned allocation from now (1 = the next one) throws std::bad_alloc.
void failAlignedAllocation(std::size_t nth);

} // namespace kestrova::test

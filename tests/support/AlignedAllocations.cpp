/*
 * Replaces the program's aligned operator new and its matching deletes, so that tests can count
 * those allocations and make a chosen one fail. Both counters are atomic because allocations may
 * come from any thread.
 */
#include "tests/support/AlignedAllocations.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace kestrova::test {

namespace {
std::atomic<std::size_t> allocations{0};
// Zero means no failure is planned, since allocation numbers start at 1.
std::atomic<std::size_t> failAt{0};
} // namespace

std::size_t alignedAllocations() {
    return allocations.load();
}

void failAlignedAllocation(std::size_t nth) {
    // With 5 allocations so far, nth = 1 stores 6 and the next allocation fails. Later ones have
    // higher numbers and succeed.
    failAt.store(allocations.load() + nth);
}

} // namespace kestrova::test

void* operator new(std::size_t size, std::align_val_t alignment) {
    const std::size_t number = ++kestrova::test::allocations;
    if (number == kestrova::test::failAt.load()) {
        throw std::bad_alloc();
    }
    const auto align = static_cast<std::size_t>(alignment);
    // Rounding up would overflow for such a size and ask for far too small a block.
    if (size > SIZE_MAX - align) {
        throw std::bad_alloc();
    }
    // aligned_alloc wants a whole number of alignments, and at least one.
    const std::size_t rounded = size == 0 ? align : (size + align - 1) / align * align;
    void* block = std::aligned_alloc(align, rounded);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void operator delete(void* block, std::align_val_t) noexcept {
    // Memory from aligned_alloc is given back with free.
    std::free(block);
}

void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    std::free(block);
}

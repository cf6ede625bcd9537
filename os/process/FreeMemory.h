#pragma once

namespace kestrova::FreeMemory {

// Hands the allocator's free pages back to the system. A burst of large messages leaves the heap grown
// to its peak; without this the process keeps that size resident long after the memory is free.
void giveBack();

} // namespace kestrova::FreeMemory

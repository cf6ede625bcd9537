/*
 * Has glibc trim its free heap memory, keeping no extra padding.
 */
#include "os/process/FreeMemory.h"

#include <malloc.h>

namespace kestrova::FreeMemory {

void giveBack() {
    malloc_trim(0);
}

} // namespace kestrova::FreeMemory

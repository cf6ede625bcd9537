/*
 * Reports the message on standard error and aborts, so neither destructors nor exit handlers run.
 */
#include "core/platform/ProgrammingError.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrova {

void programmingError(std::string_view what) {
    std::string line = "Programming error: ";
    line.append(what);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

} // namespace kestrova

/*
 * Turns the build's KESTROVA_WEBSITE definition into a string_view; without it, compilation stops.
 */
#include "core/platform/Brand.h"

#ifndef KESTROVA_WEBSITE
#error "KESTROVA_WEBSITE comes from the build configuration"
#endif

namespace kestrova::Brand {

std::string_view website() {
    return KESTROVA_WEBSITE;
}

} // namespace kestrova::Brand

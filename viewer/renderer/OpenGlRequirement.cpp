/*
 * Judges a context by version and BPTC support alone. Pairs compare major number first, so 4.0
 * passes the 3.3 test but still needs the extension below 4.2.
 */
#include "viewer/renderer/OpenGlRequirement.h"

#include <utility>

namespace kestrova::OpenGlRequirement {

std::optional<std::string> shortfall(int majorVersion, int minorVersion, bool hasBptcExtension) {
    const std::pair version{majorVersion, minorVersion};
    if (version < std::pair{3, 3}) {
        return missingText();
    }
    if (version < std::pair{4, 2} && !hasBptcExtension) {
        return missingText();
    }
    return std::nullopt;
}

std::string missingText() {
    return "No OpenGL 3.3 device with BPTC texture compression available";
}

} // namespace kestrova::OpenGlRequirement

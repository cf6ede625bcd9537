/*
 * Takes version and build from the program itself; the other answers are constants in the header.
 */
#include "host/app/shell/SamplePlatform.h"

#include "host/app/BuildInfo.h"

namespace kestrova {

std::optional<std::string> SamplePlatform::appVersion() const {
    return BuildInfo::version();
}

std::optional<std::string> SamplePlatform::appBuild() const {
    return BuildInfo::build();
}

} // namespace kestrova

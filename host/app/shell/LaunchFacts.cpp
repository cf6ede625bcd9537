/*
 * Builds the start-up texts and decides on the setup guide from plain values, with no state of its
 * own.
 */
#include "host/app/shell/LaunchFacts.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"

namespace kestrova::LaunchFacts {

std::string startLine(const std::optional<std::string>& build, std::string_view signatureSummary,
                      bool captureAllowed) {
    std::string line(Brand::hostApp);
    line += " build ";
    // An empty build string counts as none and also prints "?".
    line += build && !build->empty() ? *build : "?";
    line += " started (";
    line += signatureSummary;
    line += "); ";
    line += HostTexts::captureFactPrefix;
    line += captureAllowed ? "granted" : HostTexts::captureRefused;
    return line;
}

std::string startError(std::string_view reason) {
    return std::string(Brand::name) + " can\u2019t start on this Mac: " + std::string(reason);
}

// Stays closed only when both are true: shown before but capture refused gives true, and the guide
// opens.
bool opensSetupGuide(bool shownBefore, bool captureAllowed) {
    return !(shownBefore && captureAllowed);
}

} // namespace kestrova::LaunchFacts

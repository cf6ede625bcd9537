#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::LaunchFacts {

// The one line the host logs at start: its build ("?" when the build has none), its code signature and
// whether the screen may be captured.
std::string startLine(const std::optional<std::string>& build, std::string_view signatureSummary,
                      bool captureAllowed);

// What the user is told when the controller could not be made.
std::string startError(std::string_view reason);

// The setup guide opens by itself on the first launch and on every launch that may not capture the screen.
bool opensSetupGuide(bool shownBefore, bool captureAllowed);

// The setting that remembers the guide was opened once.
inline constexpr std::string_view setupGuideShownKey = "setupGuideShown";

} // namespace kestrova::LaunchFacts

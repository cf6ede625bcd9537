#pragma once

#include "core/platform/DisplayText.h"

#include <QString>
#include <string_view>

namespace kestrova {

// Peer and device text for the host's widgets, made safe by DisplayText::safe.
QString displaySafe(const QString& text, int maxChars);
QString displaySafe(std::string_view utf8, int maxChars);

// The same for one line of a log or of the clipboard (DisplayText::safeLine).
QString lineSafe(std::string_view utf8, int maxChars);

} // namespace kestrova

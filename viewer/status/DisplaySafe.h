#pragma once

#include "core/platform/DisplayText.h"

#include <QString>
#include <string>
#include <string_view>

namespace kestrova {

// Host and peer text for the viewer's widgets, made safe by DisplayText::safe.
inline QString displaySafe(std::string_view utf8, int maxChars) {
    const std::string safe = DisplayText::safe(utf8, maxChars);
    return QString::fromUtf8(safe.data(), static_cast<qsizetype>(safe.size()));
}

} // namespace kestrova

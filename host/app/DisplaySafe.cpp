/*
 * Bridges Qt strings and DisplayText's cleaning: text goes in as UTF-8, is limited there to
 * maxChars, and comes back as a QString.
 */
#include "host/app/DisplaySafe.h"

#include <string>

namespace kestrova {

namespace {
QString toQt(const std::string& text) {
    // The explicit size keeps anything after an embedded null character, where a bare pointer
    // would stop.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
} // namespace

QString displaySafe(const QString& text, int maxChars) {
    return toQt(DisplayText::safe(text.toStdString(), maxChars));
}

QString displaySafe(std::string_view utf8, int maxChars) {
    return toQt(DisplayText::safe(utf8, maxChars));
}

QString lineSafe(std::string_view utf8, int maxChars) {
    return toQt(DisplayText::safeLine(utf8, maxChars));
}

} // namespace kestrova

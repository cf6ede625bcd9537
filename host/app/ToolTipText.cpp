#include "host/app/ToolTipText.h"

namespace kestrova {

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) {
        return text;
    }
    // "white-space: pre-wrap" keeps runs of spaces and line breaks as the plain text had them.
    return QStringLiteral("<qt><span style=\"white-space: pre-wrap\">") + text.toHtmlEscaped() +
           QStringLiteral("</span></qt>");
}

} // namespace kestrova

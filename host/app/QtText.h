#pragma once

#include <QString>
#include <string_view>

namespace kestrova {

// Our own UTF-8 texts (brand names, fixed wording) as Qt strings. Text from a peer or a device goes
// through displaySafe() instead.
inline QString qtText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace kestrova

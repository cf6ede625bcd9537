#pragma once

#include <string>
#include <string_view>

namespace kestrova::DesktopEntry {

// One program path as the value of an Exec key: quoted as one argument, with "%" doubled so it is
// never a field code, then escaped as a string value of the file. The desktop gets back exactly this
// path whatever it holds (spaces, quotes, "$", "`", "\", "%", line breaks).
std::string execValue(std::string_view program);

// Any text as a string value (Name=...): backslashes and line breaks escaped.
std::string stringValue(std::string_view text);

} // namespace kestrova::DesktopEntry

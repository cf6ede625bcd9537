#pragma once

#include <QPalette>

namespace kestrova {

// The application-wide colours under the Fusion style: the brand's dark navy with light text, so that
// anything a view does not colour itself (dialogs, scroll bars, menus) matches it.
QPalette darkPalette();

} // namespace kestrova

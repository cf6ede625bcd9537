#pragma once

#include <string>

namespace kestrova::GraphicsAlert {

// The alert text for graphics that cannot run the renderer, with the reason given.
std::string text(const std::string& failure);

// Main thread: shows the alert (plain text, without a nested event loop); closing it ends the event loop
// with status 1, as the program ends when this computer's graphics cannot run it.
void open(const std::string& alertText);

} // namespace kestrova::GraphicsAlert

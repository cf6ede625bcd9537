#pragma once

#include <functional>

class QString;
class QWidget;

namespace kestrova {

class BrandSwitchRow;

// A switch row freshly drawn in the state the model holds (no slide), which hands the user's flips to
// write; the view is redrawn from the model afterwards, so a write that was not kept snaps back.
BrandSwitchRow* boundSwitch(const QString& title, bool on, bool enabled, std::function<void(bool)> write,
                            QWidget* parent);

} // namespace kestrova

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

// Shows the model's state on a kept switch row: a changed state slides the knob there, the same state
// leaves a slide under way alone; nothing is announced.
void showSwitch(BrandSwitchRow* row, bool on, bool enabled);

} // namespace kestrova

/*
 * Makes a switch row tied to a write function and later brings it in line with the model, changing
 * only what differs.
 */
#include "host/app/BoundSwitch.h"

#include "host/app/BrandSwitchRow.h"

namespace kestrova {

BrandSwitchRow* boundSwitch(const QString& title, bool on, bool enabled, std::function<void(bool)> write,
                            QWidget* parent) {
    auto* row = new BrandSwitchRow(title, parent);
    row->setOnAtOnce(on);
    row->setEnabled(enabled);
    // The row is also the connection's context, so write is dropped along with it.
    QObject::connect(row, &BrandSwitchRow::clicked, row, std::move(write));
    return row;
}

void showSwitch(BrandSwitchRow* row, bool on, bool enabled) {
    if (row->isOn() != on) {
        row->setOn(on);
    }
    if (row->isEnabled() != enabled) {
        row->setEnabled(enabled);
    }
}

} // namespace kestrova

/*
 * Lays out a label and a switch in one line and passes state and clicks straight through, so the
 * switch holds the only copy of the state. User clicks reach the row's own signal by a
 * signal-to-signal connection.
 */
#include "host/app/BrandSwitchRow.h"

#include "host/app/BrandFonts.h"
#include "host/app/BrandSwitch.h"
#include "host/app/Palette.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrova {

BrandSwitchRow::BrandSwitchRow(const QString& label, QWidget* parent)
    : QWidget(parent), label_(new QLabel(label, this)), switch_(new BrandSwitch(this)) {
    // With the label's automatic format, text that looks like markup would be rendered as rich
    // text.
    label_->setTextFormat(Qt::PlainText);
    // A long label wraps rather than being cut off beside the switch.
    label_->setWordWrap(true);
    label_->setFont(BrandFonts::text(labelPixelSize));
    QPalette colours = label_->palette();
    colours.setColor(QPalette::WindowText, Palette::cream());
    // Has to follow the line above, which sets the colour for all groups and would overwrite the
    // disabled tone.
    colours.setColor(QPalette::Disabled, QPalette::WindowText, Palette::withOpacity(Palette::cream(), 0.4));
    label_->setPalette(colours);
    switch_->setAccessibleName(label);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label_, 1);
    layout->addSpacerItem(
        new QSpacerItem(minimumGap, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
    layout->addWidget(switch_, 0, Qt::AlignVCenter);
    connect(switch_, &BrandSwitch::clicked, this, &BrandSwitchRow::clicked);
}

bool BrandSwitchRow::isOn() const {
    return switch_->isOn();
}

void BrandSwitchRow::setOn(bool on) {
    switch_->setOn(on);
}

void BrandSwitchRow::setOnAtOnce(bool on) {
    switch_->setOnAtOnce(on);
}

} // namespace kestrova

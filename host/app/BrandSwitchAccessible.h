#pragma once

#include <QAccessibleWidget>

namespace kestrova {

class BrandSwitch;

// What assistive technology sees of a BrandSwitch: one element (the track and knob are not separate
// parts) with the button role, the row's label as its name and "On" or "Off" as its value; its press
// action flips it as a tap would.
class BrandSwitchAccessible final : public QAccessibleWidget {
public:
    explicit BrandSwitchAccessible(BrandSwitch* widget);

    // Registers the factory once per process.
    static void install();

    static QString onText();
    static QString offText();

    QString text(QAccessible::Text t) const override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    BrandSwitch* control() const;
};

} // namespace kestrova

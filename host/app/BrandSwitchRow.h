#pragma once

#include <QWidget>

class QLabel;

namespace kestrova {

class BrandSwitch;

// A switch with its label: the label leading, a flexible space of at least 12 pixels, the switch
// trailing. Only the switch itself takes taps; the label names it for assistive technology.
class BrandSwitchRow final : public QWidget {
    Q_OBJECT

public:
    explicit BrandSwitchRow(const QString& label, QWidget* parent = nullptr);

    BrandSwitch* control() const { return switch_; }
    QLabel* label() const { return label_; }

    bool isOn() const;
    void setOn(bool on);
    void setOnAtOnce(bool on);

    static constexpr int labelPixelSize = 13;
    static constexpr int minimumGap = 12;

signals:
    void clicked(bool on);

private:
    QLabel* label_;
    BrandSwitch* switch_;
};

} // namespace kestrova

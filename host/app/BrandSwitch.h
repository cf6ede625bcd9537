#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace kestrova {

// The brand's on/off switch: a 34 × 20 capsule with a sliding knob. A tap or Space flips it and emits
// clicked() with the new state; setOn() from the program moves it without a signal. Either way the knob
// slides over 0.15 s with an ease-out. For assistive technology it is one button whose value is "On" or
// "Off" (see BrandSwitchAccessible).
class BrandSwitch final : public QWidget {
    Q_OBJECT

public:
    explicit BrandSwitch(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);
    // For a switch that has just been made to show a state it already has: no slide.
    void setOnAtOnce(bool on);

    // Where the knob is on its way: 0 off, 1 on.
    double knobProgress() const { return progress_; }

    QSize sizeHint() const override;

signals:
    void clicked(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void moveTo(bool on);
    void flipByUser();

    bool on_ = false;
    bool pressed_ = false;
    double progress_ = 0;
    QVariantAnimation animation_;
};

} // namespace kestrova

/*
 * Draws a switch from one number, the knob's progress from 0 to 1, kept apart from the logical
 * state, which changes at once while the knob is still sliding. Mouse and keys go through
 * flipByUser(), the one place that emits clicked(); changes from the program call moveTo()
 * directly or skip the animation. Each animation tick stores the progress and asks for a repaint.
 */
#include "host/app/BrandSwitch.h"

#include "host/app/BrandSwitchAccessible.h"
#include "host/app/Palette.h"
#include "host/app/SwitchLook.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kestrova {

BrandSwitch::BrandSwitch(QWidget* parent) : QWidget(parent) {
    // Installed before this switch can be queried, since Qt keeps the interface it first creates
    // for an object.
    BrandSwitchAccessible::install();
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    animation_.setDuration(SwitchLook::animationMilliseconds);
    animation_.setEasingCurve(QEasingCurve::OutCubic);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        progress_ = value.toDouble();
        update();
    });
}

QSize BrandSwitch::sizeHint() const {
    return {static_cast<int>(SwitchLook::width), static_cast<int>(SwitchLook::height)};
}

void BrandSwitch::setOn(bool on) {
    moveTo(on);
}

void BrandSwitch::setOnAtOnce(bool on) {
    // Stopped first, or a slide still running would overwrite the progress set below with its next
    // tick.
    animation_.stop();
    on_ = on;
    progress_ = on ? 1.0 : 0.0;
    update();
}

void BrandSwitch::moveTo(bool on) {
    // Asking for the current state neither restarts a slide nor announces the value again.
    if (on == on_) {
        return;
    }
    on_ = on;
    animation_.stop();
    // Starts from where the knob is, so reversing a slide at 0.6 runs from 0.6 back to 0 without a
    // jump.
    animation_.setStartValue(progress_);
    animation_.setEndValue(on ? 1.0 : 0.0);
    animation_.start();
    QAccessibleValueChangeEvent event(this, on ? BrandSwitchAccessible::onText()
                                               : BrandSwitchAccessible::offText());
    QAccessible::updateAccessibility(&event);
}

void BrandSwitch::flipByUser() {
    // The new state is stored before the signal goes out, so a receiver that reads isOn() finds it
    // equal to the argument.
    moveTo(!on_);
    emit clicked(on_);
}

void BrandSwitch::paintEvent(QPaintEvent*) {
    const auto look = SwitchLook::at(progress_, layoutDirection() == Qt::RightToLeft, isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule(0, 0, SwitchLook::width, SwitchLook::height);
    QPainterPath track;
    track.addRoundedRect(capsule, SwitchLook::height / 2, SwitchLook::height / 2);
    painter.fillPath(track, look.track);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.knob);
    painter.drawEllipse(look.knobRect);
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Palette::withOpacity(Palette::sky(), 0.8), 1.0));
        // Inset by half the pen's width, so the whole 1-pixel focus ring falls inside the widget
        // instead of being cut off at its edge.
        painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), SwitchLook::height / 2 - 0.5,
                                SwitchLook::height / 2 - 0.5);
    }
}

void BrandSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void BrandSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        event->accept();
        // Letting go outside the switch abandons the press, because the flip happens only on
        // release.
        if (rect().contains(event->position().toPoint())) {
            flipByUser();
        }
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void BrandSwitch::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        flipByUser();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrova

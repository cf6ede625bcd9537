/*
 * Presents a switch to Qt's accessibility layer: a factory recognises the widget by class name and
 * wraps it, the value is read live from the switch, and the press action becomes a key press sent
 * to it. A press therefore takes the keyboard's route and emits clicked() too.
 */
#include "host/app/BrandSwitchAccessible.h"

#include "host/app/BrandSwitch.h"

#include <QKeyEvent>

namespace kestrova {

namespace {

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // The name must match the meta-object's, namespace included, as the static cast rests on it;
    // null leaves the object to other factories.
    if (className == QLatin1String("kestrova::BrandSwitch") && object != nullptr && object->isWidgetType()) {
        return new BrandSwitchAccessible(static_cast<BrandSwitch*>(object));
    }
    return nullptr;
}

} // namespace

BrandSwitchAccessible::BrandSwitchAccessible(BrandSwitch* widget)
    : QAccessibleWidget(widget, QAccessible::Button) {}

void BrandSwitchAccessible::install() {
    // The static's initialiser runs on the first call only, so each switch can call this from its
    // constructor.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

QString BrandSwitchAccessible::onText() {
    return QStringLiteral("On");
}

QString BrandSwitchAccessible::offText() {
    return QStringLiteral("Off");
}

BrandSwitch* BrandSwitchAccessible::control() const {
    return static_cast<BrandSwitch*>(widget());
}

QString BrandSwitchAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) {
        return control()->isOn() ? onText() : offText();
    }
    return QAccessibleWidget::text(t);
}

QStringList BrandSwitchAccessible::actionNames() const {
    return {pressAction()};
}

void BrandSwitchAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction() && control()->isEnabled()) {
        // sendEvent() delivers before it returns, so an event on the stack is enough; no release
        // follows, since the switch acts on the key press.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QCoreApplication::sendEvent(control(), &press);
    }
}

QStringList BrandSwitchAccessible::keyBindingsForAction(const QString&) const {
    return {};
}

} // namespace kestrova

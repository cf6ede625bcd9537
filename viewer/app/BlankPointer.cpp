/*
 * Pushes and pops a blank cursor on Qt's override stack, so calls must pair.
 */
#include "viewer/app/BlankPointer.h"

#include <QCursor>
#include <QGuiApplication>

namespace kestrova {

void BlankPointer::hide() {
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
}

void BlankPointer::show() {
    QGuiApplication::restoreOverrideCursor();
}

} // namespace kestrova

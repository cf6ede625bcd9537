/*
 * Words the fatal graphics message and shows it in a box that open leaves running; its finished
 * signal later ends the event loop.
 */
#include "viewer/app/GraphicsAlert.h"

#include "core/platform/Brand.h"

#include <QApplication>
#include <QMessageBox>

namespace kestrova::GraphicsAlert {

std::string text(const std::string& failure) {
    return "This Mac\u2019s graphics can\u2019t run " + std::string(Brand::viewerApp) + ": " + failure;
}

void open(const std::string& alertText) {
    auto* alert = new QMessageBox(QMessageBox::Critical, QStringLiteral("Kestrova Viewer"),
                                  QString::fromStdString(alertText), QMessageBox::Ok);
    alert->setObjectName(QStringLiteral("graphicsAlert"));
    // Keeps markup characters in the failure text from being interpreted.
    alert->setTextFormat(Qt::PlainText);
    // No pointer is kept, so the box must delete itself.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::finished, qApp, [] { QApplication::exit(1); });
    alert->open();
}

} // namespace kestrova::GraphicsAlert

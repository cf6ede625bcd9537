/*
 * Builds fonts sized in pixels, asking once per process whether the brand family is installed and
 * falling back to the default font when it is not.
 */
#include "host/app/BrandFonts.h"

#include <QFontDatabase>
#include <QStringList>

namespace kestrova::BrandFonts {

namespace {

constexpr const char* brandFamily = "Inter";

} // namespace

bool hasBrandFace() {
    // The static keeps the first answer, so a family added later in the run goes unnoticed; the
    // font database needs a QGuiApplication first.
    static const bool present = QFontDatabase::families().contains(QString::fromLatin1(brandFamily));
    return present;
}

QFont text(int pixelSize, QFont::Weight weight) {
    QFont font = hasBrandFace() ? QFont(QString::fromLatin1(brandFamily)) : QFont();
    if (!hasBrandFace()) {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont monospacedDigits(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace kestrova::BrandFonts

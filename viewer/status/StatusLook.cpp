/*
 * Supplies the colours and fonts for the status widgets, choosing faces at run time from those the
 * system has.
 */
#include "viewer/status/StatusLook.h"

#include <QFontDatabase>
#include <QStringList>

namespace kestrova::StatusLook {

namespace {

bool hasInter() {
    // Asked once and then kept, so a font installed later in the run is not noticed.
    static const bool present = QFontDatabase::families().contains(QStringLiteral("Inter"));
    return present;
}

} // namespace

QColor colour(std::uint32_t rgb, int alpha) {
    // 0x102030 gives red 16, green 32 and blue 48; bits above the lowest 24 are ignored.
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF), alpha);
}

QFont text(int pixelSize, QFont::Weight weight) {
    QFont font = hasInter() ? QFont(QStringLiteral("Inter")) : QFont();
    if (!hasInter()) {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont figures(int pixelSize, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace kestrova::StatusLook

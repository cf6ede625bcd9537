#include "host/app/shell/QtTrayItem.h"

#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

// The tray icon must read on a light panel and on a dark one, dimmed or not, whatever the panel's colours.

namespace kestrova {
namespace {

// The largest difference in lightness between the icon, drawn on the background, and the background.
int strongestContrast(const QIcon& icon, int size, const QColor& background) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    icon.paint(&painter, QRect(0, 0, size, size));
    painter.end();
    int strongest = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            strongest =
                std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
        }
    }
    return strongest;
}

TEST(TrayIcon, ReadsOnLightAndDarkPanelsDimmedOrNot) {
    const struct {
        const char* name;
        QColor panel;
    } panels[] = {{"white", QColor(255, 255, 255)},
                  {"light grey", QColor(0xf4, 0xf4, 0xf4)},
                  {"dark grey", QColor(0x30, 0x30, 0x30)},
                  {"black", QColor(0, 0, 0)}};
    for (const bool dimmed : {false, true}) {
        for (const auto& panel : panels) {
            for (const int size : {16, 22, 32}) {
                SCOPED_TRACE(std::string(panel.name) + (dimmed ? " dimmed " : " full ") +
                             std::to_string(size));
                EXPECT_GE(strongestContrast(QtTrayItem::icon(dimmed), size, panel.panel), 90);
            }
        }
    }
}

} // namespace
} // namespace kestrova

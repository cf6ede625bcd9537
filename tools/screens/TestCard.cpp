/*
 * Paints the picture from top to bottom in bands set by integer fractions of the height. At
 * 1920x1080 the bars take rows 0 to 359, the grey ramp 360 to 449, the hues 450 to 539, the line
 * patterns 540 to 809 and the caption the rest. One run draws it and another paints it again to
 * compare pixels, so nothing here may depend on time or chance.
 */
#include "tools/screens/TestCard.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

namespace kestrova {

QImage testCard(int width, int height) {
    QImage card(width, height, QImage::Format_RGB32);
    card.fill(QColor(24, 26, 32));
    QPainter painter(&card);
    const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue};
    // Rounds down: at 1920 a bar is 274 wide, and the last two columns keep the background.
    const int barWidth = width / 7;
    for (int i = 0; i < 7; ++i) {
        painter.fillRect(i * barWidth, 0, barWidth, height / 3, bars[i]);
    }
    QLinearGradient grey(0, 0, width, 0);
    grey.setColorAt(0, Qt::black);
    grey.setColorAt(1, Qt::white);
    painter.fillRect(0, height / 3, width, height / 12, grey);
    QLinearGradient hue(0, 0, width, 0);
    for (int i = 0; i <= 6; ++i) {
        // Hues run 0, 60 up to 300 and back to 0, so the ramp starts and ends in red.
        hue.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, 255));
    }
    painter.fillRect(0, height / 3 + height / 12, width, height / 12, hue);
    // One-pixel lines a pixel apart: blurred by any approximate picture.
    const int top = height / 2;
    for (int x = 0; x < width / 3; x += 2) {
        painter.fillRect(x, top, 1, height / 4, Qt::white);
    }
    for (int y = top; y < top + height / 4; y += 2) {
        painter.fillRect(width / 3, y, width / 3, 1, Qt::white);
    }
    // A grid whose lines fall between tiles.
    painter.setPen(QColor(255, 160, 0));
    // At 1920 the first line is at 1280 + 37 = 1317 and the next at 1370.
    for (int x = 2 * width / 3 + 37; x < width; x += 53) {
        painter.drawLine(x, top, x, top + height / 4);
    }
    for (int y = top + 11; y < top + height / 4; y += 53) {
        painter.drawLine(2 * width / 3, y, width, y);
    }
    QFont font;
    font.setPixelSize(std::max(12, height / 16));
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 3 * height / 4, width, height / 4), Qt::AlignCenter,
                     QStringLiteral("Kestrova test picture %1\u00d7%2").arg(width).arg(height));
    return card;
}

} // namespace kestrova

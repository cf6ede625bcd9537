/*
 * Shows the statistics text in a child label on a panel that the widget paints. New figures are
 * formatted by StatsText and passed to setText, which fits the widget to the text; the resize then
 * places the label inside the margins. The constructor takes the same path with the waiting text,
 * so the panel has a fitting size before the first figures.
 */
#include "viewer/status/StatsOverlay.h"

#include "core/platform/Brand.h"
#include "viewer/status/StatusLook.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrova {

namespace {

constexpr int sideMargin = 18;
constexpr int topMargin = 14;
constexpr double radius = 14;
// 0.92 of 255 is 234.6, rounded up.
constexpr int backgroundAlpha = 235; // 0.92

} // namespace

StatsOverlay::StatsOverlay(QWidget* parent) : QWidget(parent), text_(new QLabel(this)) {
    text_->setTextFormat(Qt::PlainText);
    text_->setFont(StatusLook::figures(16));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::WindowText, StatusLook::colour(Brand::Colour::cream));
    text_->setPalette(palette);
    // Clicks and pointer moves go to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setText(StatsText::waiting());
}

void StatsOverlay::update(const ViewerStats& stats, std::optional<StatsText::PictureSize> size,
                          const std::optional<std::string>& link, const std::string& host,
                          std::optional<StatsText::Sound> sound, std::optional<double> exactRatio) {
    setText(StatsText::of(stats, size, link, host, sound, exactRatio));
}

void StatsOverlay::setText(const QString& text) {
    text_->setText(text);
    updateGeometry();
    // Must follow the label's new text, because the hint is measured from it.
    resize(sizeHint());
}

QSize StatsOverlay::sizeHint() const {
    const QSize label = text_->sizeHint();
    return {label.width() + 2 * sideMargin, label.height() + 2 * topMargin};
}

void StatsOverlay::resizeEvent(QResizeEvent*) {
    text_->setGeometry(rect().adjusted(sideMargin, topMargin, -sideMargin, -topMargin));
}

void StatsOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // Without the inset, the outer half of the centred pen would fall outside the widget.
    panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.setBrush(StatusLook::colour(Brand::Colour::navy, backgroundAlpha));
    painter.setPen(QPen(StatusLook::colour(Brand::Colour::steelLight), 1));
    painter.drawPath(panel);
}

} // namespace kestrova

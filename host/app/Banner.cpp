/*
 * Lays out a message as an icon beside wrapping text, with an optional button underneath, and
 * paints the tinted box behind them. The problem flag picks the look, both for the icon at
 * construction and for the fill and outline at each paint. The fields are kept for the banner's
 * whole life because painting and the button's click read them later.
 */
#include "host/app/Banner.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/ControlLooks.h"
#include "host/app/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Draws the icon at the density of whatever it paints on, so it stays sharp on a 2× screen and in a 2×
// screenshot.
class IconLabel final : public QWidget {
public:
    IconLabel(Icon icon, QColor colour, int size, QWidget* parent)
        : QWidget(parent), icon_(icon), colour_(std::move(colour)) {
        setFixedSize(size, size);
    }

protected:
    // The pixmap is made at each paint, since the scale is known only from the painter: a screen
    // and a screenshot may differ.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const auto pixmap = Icons::tinted(icon_, colour_, size(), Icons::pixelScale(painter));
        painter.drawPixmap(QPointF(0, 0), pixmap);
    }

private:
    Icon icon_;
    QColor colour_;
};

} // namespace

Banner::Banner(Fields fields, QWidget* parent) : QWidget(parent), fields_(std::move(fields)) {
    // From here on only fields_ may be read; the parameter has been moved from.
    const auto look = BannerLook::of(fields_.problem);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    // Aligned to the top so that the icon stays beside the first line when the text wraps to
    // several.
    row->addWidget(new IconLabel(look.icon, look.iconColour, iconSize, this), 0, Qt::AlignTop);
    auto* text = new QLabel(fields_.text, this);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(BrandFonts::text(textPixelSize));
    text->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // Keeps the height-for-width that word wrapping set, so every line gets its room.
    QSizePolicy policy = text->sizePolicy();
    // Only the horizontal part of the copied policy changes; setting a new policy from scratch
    // would drop the height-for-width flag.
    policy.setHorizontalPolicy(QSizePolicy::Expanding);
    text->setSizePolicy(policy);
    QPalette colours = text->palette();
    colours.setColor(QPalette::WindowText, Palette::cream());
    text->setPalette(colours);
    row->addWidget(text, 1);
    column->addLayout(row);

    // Both are needed: a title alone would give a button whose click calls an empty function,
    // which throws. Otherwise button_ stays null, and actionButton reports that.
    if (fields_.actionTitle && fields_.action) {
        button_ = new BrandButton(*fields_.actionTitle, {}, this);
        connect(button_, &BrandButton::clicked, this, [this] { fields_.action(); });
        column->addWidget(button_);
    }
}

void Banner::paintEvent(QPaintEvent*) {
    const auto look = BannerLook::of(fields_.problem);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the pen's width, so the stroke stays inside the widget: with a 0.5 outline on a box 100
    // wide, the path runs from 0.25 to 99.75 and the stroke covers 0 to 100.
    const double inset = outlineWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), cornerRadius, cornerRadius);
    painter.fillPath(shape, look.fill);
    painter.setPen(QPen(look.outline, outlineWidth));
    painter.drawPath(shape);
}

} // namespace kestrova

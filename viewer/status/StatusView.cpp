/*
 * Builds the status page's widgets, fills them from the model and positions them by hand. When the
 * model reports a change, draw() copies texts and visibilities, placeChips() brings the chip row
 * up to date and layOut() stacks whatever is not hidden. A resize runs layOut() alone, which is
 * why the title and detail texts are set there: how much of them fits depends on the width. The
 * link timer only asks the model to probe again; drawing follows through the model's signal.
 */
#include "viewer/status/StatusView.h"

#include "core/platform/Brand.h"
#include "viewer/status/Chip.h"
#include "viewer/status/CodeBox.h"
#include "viewer/status/StatusLook.h"
#include "viewer/status/WrappedText.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <array>

namespace kestrova {

namespace {

// The lengths below, from stackSpacing on, are in logical pixels, so they hold on screens of any
// pixel ratio.
constexpr int linkRefreshMilliseconds = 2000;
constexpr int stackSpacing = 22;
// Raises the stack this far above the exact vertical centre.
constexpr int stackLift = 30;
constexpr int sideMargin = 40;
constexpr int messageWidth = 820;
constexpr int hintWidth = 720;
constexpr int footerInset = 36;
constexpr int glyphWidth = 84;
constexpr int glyphHeight = 72;

// Plain text format keeps a host name containing markup from being read as rich text. The label
// belongs to its parent, which deletes it.
QLabel* line(QWidget* parent, const QFont& font, std::uint32_t colour) {
    auto* made = new QLabel(parent);
    made->setTextFormat(Qt::PlainText);
    made->setTextInteractionFlags(Qt::NoTextInteraction);
    made->setFont(font);
    made->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // QLabel draws its text in the palette's WindowText colour, so a changed copy of the palette
    // is set back on the label.
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, StatusLook::colour(colour));
    made->setPalette(palette);
    return made;
}

WrappedText* wrapped(QWidget* parent, const QFont& font, std::uint32_t colour) {
    auto* made = new WrappedText(parent);
    made->setFont(font);
    made->setColour(StatusLook::colour(colour));
    return made;
}

} // namespace

StatusView::StatusView(const LocalLinks& links, const Clock& clock, std::uint32_t build, QWidget* parent)
    : QWidget(parent), model_(links, clock), icon_(new QLabel(this)),
      title_(line(this, StatusLook::text(46, QFont::DemiBold), Brand::Colour::paper)),
      message_(wrapped(this, StatusLook::text(22), Brand::Colour::mist)), codeBox_(new CodeBox(this)),
      chipRow_(new QWidget(this)), linkHint_(wrapped(this, StatusLook::text(18), Brand::Colour::cream)),
      detail_(line(this, StatusLook::text(17), Brand::Colour::steelLight)),
      footer_(line(this, StatusLook::text(14), Brand::Colour::steelLight)) {
    // Named for tests and accessibility tools.
    icon_->setObjectName(QStringLiteral("icon"));
    title_->setObjectName(QStringLiteral("title"));
    message_->setObjectName(QStringLiteral("message"));
    codeBox_->setObjectName(QStringLiteral("codeBox"));
    chipRow_->setObjectName(QStringLiteral("chips"));
    linkHint_->setObjectName(QStringLiteral("linkHint"));
    detail_->setObjectName(QStringLiteral("detail"));
    footer_->setObjectName(QStringLiteral("footer"));
    // At ratio 2 the pixmap holds 168 × 144 pixels but is shown at 84 × 72, the fixed size set
    // next.
    icon_->setPixmap(displayGlyph(StatusLook::colour(Brand::Colour::sky), 2));
    icon_->setFixedSize(glyphWidth, glyphHeight);
    // Creating the layout with chipRow_ as parent installs it there; chips() and placeChips()
    // reach it through chipRow_->layout().
    auto* row = new QHBoxLayout(chipRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The hint's wording is set once; afterwards draw() only switches its visibility.
    linkHint_->setText(LinkChips::hintText());
    linkHint_->hide();
    footer_->setText(
        QString::fromUtf8(Brand::viewerApp.data(), static_cast<qsizetype>(Brand::viewerApp.size())) +
        QStringLiteral(" ") + QChar(0x00B7) + QStringLiteral(" build ") + QString::number(build));

    connect(&model_, &StatusModel::changed, this, &StatusView::draw);
    linkTimer_.setInterval(linkRefreshMilliseconds);
    connect(&linkTimer_, &QTimer::timeout, this, [this] { model_.refreshLinks(); });
    linkTimer_.start();
    // The model set up its first page before the signal was connected, so that page has to be
    // drawn here.
    draw();
}

// QWidget's show() and hide() both come through this virtual method, so the timer follows either.
// isHidden() asks whether the page itself was hidden, so a page inside a parent that is not yet
// shown keeps its timer. Showing a page whose timer already runs triggers no extra probe.
void StatusView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    if (isHidden()) {
        linkTimer_.stop();
    } else if (!linkTimer_.isActive()) {
        model_.refreshLinks();
        linkTimer_.start();
    }
}

// The row holds nothing but the Chip widgets added by placeChips(), which makes the cast valid.
// The pointers last only until placeChips() rebuilds the row.
std::vector<const Chip*> StatusView::chips() const {
    std::vector<const Chip*> row;
    for (int i = 0; i < chipRow_->layout()->count(); ++i) {
        row.push_back(static_cast<const Chip*>(chipRow_->layout()->itemAt(i)->widget()));
    }
    return row;
}

// The order matters: layOut() skips hidden widgets and measures the chip row, so visibilities and
// chips must be settled before it runs.
void StatusView::draw() {
    const StatusPage& page = model_.page();
    message_->setText(page.message);
    message_->setVisible(!page.message.isEmpty());
    codeBox_->setCode(page.code);
    codeBox_->setVisible(page.codeVisible);
    chipRow_->setVisible(page.chipsVisible);
    linkHint_->setVisible(page.chipsVisible && model_.links().hintVisible);
    detail_->setVisible(page.detailVisible);
    placeChips();
    layOut();
}

void StatusView::placeChips() {
    const auto& wanted = model_.links().chips;
    const auto present = chips();
    // The four-iterator form of std::equal also compares the lengths, so an added or removed chip
    // counts as a difference. An unchanged row keeps its widgets instead of being rebuilt at every
    // change of the page.
    const bool same =
        std::equal(wanted.begin(), wanted.end(), present.begin(), present.end(),
                   [](const ChipContent& chip, const Chip* shown) { return chip.text == shown->text(); });
    if (same) {
        return;
    }
    auto* row = chipRow_->layout();
    // Taking index 0 moves the rest down until takeAt returns null. A layout item does not own its
    // widget, so both are deleted, the widget first because it is reached through the item.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& chip : wanted) {
        auto* shown = new Chip(chip, chipRow_);
        row->addWidget(shown);
        // A child added to a visible row would otherwise only show on a later turn of the event loop.
        shown->show();
    }
}

void StatusView::resizeEvent(QResizeEvent*) {
    layOut();
}

// Works in two passes: the first measures the shown elements and adds up their height, the second
// places them from the resulting top edge downwards.
void StatusView::layOut() {
    // One centred column; a hidden element takes no room and neither does the extra space after it.
    struct Entry {
        // A maxWidth above 0 marks wrapping text, whose height follows from its width; 0 means the
        // widget's own size hint, cut to the stack's width.
        QWidget* widget;
        int spaceAfter;
        int maxWidth;
    };
    const std::array<Entry, 7> column{{{icon_, 30, 0},
                                       {title_, 0, 0},
                                       {message_, 40, messageWidth},
                                       {codeBox_, 40, 0},
                                       {chipRow_, 30, 0},
                                       {linkHint_, 30, hintWidth},
                                       {detail_, 0, 0}}};
    // A window narrower than the two margins, 80 together, gives 0 instead of a negative width.
    const int stackWidth = std::max(0, width() - 2 * sideMargin);
    // Single lines that do not fit end in an ellipsis rather than being cut at both sides.
    title_->setText(QFontMetrics(title_->font()).elidedText(model_.page().title, Qt::ElideRight, stackWidth));
    detail_->setText(
        QFontMetrics(detail_->font()).elidedText(model_.page().detail, Qt::ElideRight, stackWidth));

    std::vector<std::pair<QWidget*, QSize>> placed;
    int total = 0;
    int gapBefore = 0;
    for (const auto& entry : column) {
        // isHidden() rather than isVisible(): before the window is first shown no child is
        // visible, and the whole column would be skipped.
        if (entry.widget->isHidden()) {
            continue;
        }
        QSize size;
        if (entry.maxWidth > 0) {
            // In a window 1000 wide the stack has 920 and the message wraps at 820; in one 600
            // wide it wraps at 520.
            const int wrap = std::min(entry.maxWidth, stackWidth);
            size = {wrap, entry.widget->heightForWidth(wrap)};
        } else {
            size = entry.widget->sizeHint();
            size.setWidth(std::min(size.width(), stackWidth));
        }
        // The gap is added only when another element follows, so none trails the last one. After
        // the icon it is 22 + 30 = 52.
        total += gapBefore + size.height();
        placed.emplace_back(entry.widget, size);
        gapBefore = stackSpacing + entry.spaceAfter;
    }

    // With a height of 900 and a total of 400 the stack starts at 450 - 30 - 200 = 220.
    int y = height() / 2 - stackLift - total / 2;
    gapBefore = 0;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        // Named rather than bound: clang 14 does not yet let a lambda capture a structured binding.
        QWidget* const widget = placed[i].first;
        const QSize size = placed[i].second;
        y += gapBefore;
        widget->setGeometry((width() - size.width()) / 2, y, size.width(), size.height());
        y += size.height();
        // Always found, since placed holds only widgets from column. The gap must be the same as
        // in the first pass, or the stack would no longer match its measured height.
        const auto entry =
            std::find_if(column.begin(), column.end(), [&](const Entry& e) { return e.widget == widget; });
        gapBefore = stackSpacing + entry->spaceAfter;
    }

    // The footer hangs from the bottom edge, independent of the stack: 20 high in a window of 900,
    // it starts at 844.
    const QSize footer = footer_->sizeHint();
    footer_->setGeometry((width() - footer.width()) / 2, height() - footerInset - footer.height(),
                         footer.width(), footer.height());
}

void StatusView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), StatusLook::colour(Brand::Colour::navy));
}

QPixmap StatusView::displayGlyph(const QColor& colour, qreal pixelRatio) {
    QPixmap glyph(QSize(glyphWidth, glyphHeight) * pixelRatio);
    glyph.setDevicePixelRatio(pixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
    glyph.fill(Qt::transparent);
    QPainter painter(&glyph);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn in a frame whose origin is the bottom-left corner.
    painter.translate(0, glyphHeight);
    // Turns the y axis upwards: a point at y = 4 lands 68 below the top of the 72-high glyph.
    painter.scale(1, -1);

    QPainterPath screen;
    screen.addRoundedRect(QRectF(3, 17, 78, 52), 7, 7);
    painter.setPen(QPen(colour, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(screen);

    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    // The chin stays inside the frame's rounded outer edge rather than poking out at its corners.
    QPainterPath outer;
    // This is the outside of the frame's stroke. The pen is 4 wide and centred on the path, so it
    // reaches 2 beyond it on each side: 78 × 52 grows to 82 × 56 and the radius from 7 to 9.
    // Change the pen or the screen and these numbers must follow.
    outer.addRoundedRect(QRectF(1, 15, 82, 56), 9, 9);
    QPainterPath chin;
    chin.addRect(QRectF(3, 17, 78, 11));
    painter.drawPath(chin.intersected(outer));
    // The stand widens from 16 at the screen's lower edge to 22 at its foot, both centred on x =
    // 42, half the glyph's width.
    const std::array<QPointF, 4> stand{{{34, 17}, {31, 4}, {53, 4}, {50, 17}}};
    painter.drawPolygon(stand.data(), static_cast<int>(stand.size()));
    return glyph;
}

} // namespace kestrova

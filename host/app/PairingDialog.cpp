/*
 * Lays out one pairing question and records which way the user answered. The typed text is not
 * judged here; whoever handles finished() reads it through codeField(), together with choice().
 * Ways out that bypass both buttons leave choice_ at its initial decline.
 */
#include "host/app/PairingDialog.h"

#include "core/platform/Brand.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandMark.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The message can carry a name sent by the viewer, so the format is fixed to plain text and markup
// in it shows as typed.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    return label;
}

} // namespace

PairingDialog::PairingDialog(const PairingQuestion& question, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), field_(new QLineEdit(this)),
      pair_(new BrandButton(PairingPresenter::pairTitle(), {.prominent = true}, this)),
      decline_(new BrandButton(PairingPresenter::declineTitle(), {}, this)) {
    setWindowTitle(qtText(Brand::hostApp));
    // Promises Qt that paintEvent() covers the whole area, so the background is not erased first;
    // a partial paint would leave stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedWidth(340);

    field_->setFixedSize(fieldWidth, fieldHeight);
    field_->setPlaceholderText(PairingPresenter::codePlaceholder());
    field_->setFont(BrandFonts::monospacedDigits(fieldPixelSize, QFont::Medium));
    field_->setAlignment(Qt::AlignCenter);
    // Longer than the code, which leaves room for separators: PairingPrompt::digitsOf() reduces
    // "123 456" to "123456".
    field_->setMaxLength(32);
    QPalette fieldColours = field_->palette();
    fieldColours.setColor(QPalette::Base, Palette::navy());
    fieldColours.setColor(QPalette::Text, Palette::paper());
    fieldColours.setColor(QPalette::PlaceholderText, Palette::withOpacity(Palette::mist(), 0.6));
    field_->setPalette(fieldColours);
    field_->setFrame(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 18);
    column->setSpacing(10);
    column->addWidget(new BrandMark(28, this), 0, Qt::AlignLeading);
    column->addWidget(
        plainLabel(question.message, BrandFonts::text(14, QFont::DemiBold), Palette::paper(), this));
    column->addWidget(plainLabel(question.informative, BrandFonts::text(12), Palette::cream(), this));
    column->addSpacing(4);
    column->addWidget(field_, 0, Qt::AlignHCenter);
    column->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(decline_);
    buttons->addWidget(pair_);
    column->addLayout(buttons);

    connect(pair_, &BrandButton::clicked, this, [this] {
        // Set before accept(), which emits finished(), whose handler reads choice().
        choice_ = PairingChoice::pair;
        accept();
    });
    // Return takes the same path as a click, so choice_ becomes pair in one place only.
    connect(field_, &QLineEdit::returnPressed, pair_, &BrandButton::click);
    connect(decline_, &BrandButton::clicked, this, [this] {
        choice_ = PairingChoice::decline;
        reject();
    });
    // Focus given to the dialog as a whole lands in the field, so the user can type at once.
    setFocusProxy(field_);
    field_->setFocus();
}

// Fills the entire rectangle, as WA_OpaquePaintEvent requires.
void PairingDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::navyRaised());
}

} // namespace kestrova

/*
 * Makes a label that wraps plain text and reports the height it needs at its present width.
 * sizeHint() depends on width(), so resizeEvent() has to tell the layout when the width changes.
 */
#include "host/app/Note.h"

#include "host/app/BrandFonts.h"
#include "host/app/Palette.h"

#include <QResizeEvent>

namespace kestrova {

Note::Note(const QString& text, QWidget* parent)
    : Note(text, BrandFonts::text(12), Palette::mist(), parent) {}

Note::Note(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
    : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(font);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
}

QSize Note::sizeHint() const {
    QSize hint = QLabel::sizeHint();
    if (width() > 0) {
        hint.setHeight(heightForWidth(width()));
    }
    return hint;
}

void Note::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // Only a new width can change the height needed; a change of height alone asks for no further
    // layout pass.
    if (event->size().width() != event->oldSize().width()) {
        updateGeometry();
    }
}

} // namespace kestrova

#include "host/app/TextLabel.h"

#include <QFontMetrics>

namespace kestrova {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, colour);
    label->setPalette(colours);
    if (wrap) {
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    return label;
}

QLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, int maxWidth,
                    QWidget* parent) {
    const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, maxWidth);
    QLabel* label = textLabel(shown, font, colour, parent);
    if (shown != text) {
        label->setToolTip(text);
    }
    return label;
}

} // namespace kestrova

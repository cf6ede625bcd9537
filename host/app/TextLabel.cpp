/*
 * Makes labels and changes their texts with as little new layout as possible. elidedLabel() starts
 * from an empty textLabel() and lets setElidedText() fill it, so first and later texts are cut by
 * the same code.
 */
#include "host/app/TextLabel.h"

#include "host/app/ToolTipText.h"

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

namespace {
// The whole text an elided label stands for, kept beside the label's own properties.
constexpr const char* wholeTextProperty = "kestrovaWholeText";
} // namespace

QLabel* elidedLabel(const QString& text, const QFont& font, const QColor& colour, int maxWidth,
                    QWidget* parent) {
    // The font must be set before the text is cut, because setElidedText() measures with the
    // label's own font.
    QLabel* label = textLabel(QString(), font, colour, parent);
    setElidedText(label, text, maxWidth);
    return label;
}

void setElidedText(QLabel* label, const QString& text, int maxWidth) {
    // The whole text is compared, since label->text() may hold the cut one. A new label has no
    // such property yet, so even an empty first text is stored.
    const QVariant before = label->property(wholeTextProperty);
    if (before.isValid() && before.toString() == text) {
        return;
    }
    label->setProperty(wholeTextProperty, text);
    const QString shown = QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, maxWidth);
    label->setText(shown);
    // An empty tooltip clears the one left by an earlier, longer text.
    label->setToolTip(shown != text ? plainToolTip(text) : QString());
}

void setLabelText(QLabel* label, const QString& text) {
    if (label->text() != text) {
        label->setText(text);
    }
}

} // namespace kestrova

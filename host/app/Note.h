#pragma once

#include <QLabel>

namespace kestrova {

// A short explanatory paragraph of the settings: 12 pixels, mist, wrapping over as many lines as it
// takes, never cut short; always plain text.
class Note final : public QLabel {
    Q_OBJECT

public:
    explicit Note(const QString& text, QWidget* parent = nullptr);
    // The same wrapping paragraph in another face and colour.
    Note(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

    // As tall as the text takes at the width the note was given (the scroll area's layout asks for a
    // size before it offers a width).
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace kestrova

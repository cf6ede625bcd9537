#pragma once

#include <QString>
#include <QWidget>

namespace kestrova {

// Centred plain text that wraps at word boundaries, and inside a word only where one word alone is wider
// than the line, so a long name or message never runs past the page's edges. Never read as rich text.
class WrappedText final : public QWidget {
public:
    explicit WrappedText(QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setColour(const QColor& colour);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

} // namespace kestrova

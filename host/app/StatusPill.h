#pragma once

#include <QColor>
#include <QWidget>

namespace kestrova {

// A short state word on a tinted capsule with a dot of its colour ("Streaming", "Paused", …).
class StatusPill final : public QWidget {
    Q_OBJECT

public:
    StatusPill(QString text, QColor colour, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QColor& colour() const { return colour_; }
    // Shows another word or colour; nothing happens when both are the same.
    void set(const QString& text, const QColor& colour);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int spacing = 5;
    static constexpr int dotSize = 7;
    static constexpr int textPixelSize = 11;
    static constexpr int horizontalPadding = 9;
    static constexpr int verticalPadding = 3;
    static constexpr double outlineWidth = 0.5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor colour_;
};

} // namespace kestrova

#pragma once

#include <QWidget>

namespace kestrova {

// The brand mark in sky, as tall as asked and as wide as its shape keeps; where the mark cannot be read,
// the display icon at its own size stands in.
class BrandMark final : public QWidget {
    Q_OBJECT

public:
    explicit BrandMark(double height, QWidget* parent = nullptr);
    // For a mark read from elsewhere (a test's missing file).
    BrandMark(double height, QString markPath, QWidget* parent = nullptr);

    bool showsFallback() const { return fallback_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    bool fallback_;
    QSizeF size_;
};

} // namespace kestrova

#pragma once

#include "viewer/status/LinkChips.h"

#include <QWidget>

namespace kestrova {

// One link chip of the status page: a rounded outline holding a coloured dot and a label.
class Chip final : public QWidget {
public:
    explicit Chip(ChipContent content, QWidget* parent = nullptr);

    const QString& text() const { return content_.text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ChipContent content_;
};

} // namespace kestrova

#pragma once

#include <QWidget>

namespace kestrova {

// A hairline in steel, 0.5 logical pixels thick, across the width (or, vertical, down the height) it is
// given.
class Rule final : public QWidget {
    Q_OBJECT

public:
    explicit Rule(Qt::Orientation orientation, QWidget* parent = nullptr);

    static constexpr double thickness = 0.5;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
};

} // namespace kestrova

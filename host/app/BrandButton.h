#pragma once

#include "host/app/BrandButtonStyle.h"

#include <QAbstractButton>

namespace kestrova {

// A push button in the brand style: stretches to the width it is offered with its label centred, and
// the whole rounded rectangle takes clicks. React to clicked(), which only the user causes.
class BrandButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit BrandButton(const QString& title, BrandButtonStyle style = {}, QWidget* parent = nullptr);

    BrandButtonStyle style() const { return style_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BrandButtonStyle style_;
};

} // namespace kestrova

#pragma once

#include <QAbstractButton>

namespace kestrova {

// A button that is only its text, in sky, with no chrome: "Open the setup guide", "Quit Kestrova", the
// maker's web domain. React to clicked().
class LinkButton final : public QAbstractButton {
    Q_OBJECT

public:
    LinkButton(const QString& title, const QFont& font, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrova

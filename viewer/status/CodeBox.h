#pragma once

#include <QLabel>
#include <QWidget>

namespace kestrova {

// The framed pairing code of the status page.
class CodeBox final : public QWidget {
public:
    explicit CodeBox(QWidget* parent = nullptr);

    void setCode(const QString& code);
    QString code() const { return code_->text(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* code_;
};

} // namespace kestrova

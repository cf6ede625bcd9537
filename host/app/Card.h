#pragma once

#include <QWidget>

class QVBoxLayout;

namespace kestrova {

// A titled group of a settings section: the title in capitals above its items, on a rounded navy
// rectangle with a steel hairline. Items go into content(), 10 pixels apart.
class Card final : public QWidget {
    Q_OBJECT

public:
    explicit Card(const QString& title, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return content_; }

    static constexpr int padding = 16;
    static constexpr int spacing = 10;
    static constexpr double cornerRadius = 12;

    // The card's plate over the whole of `widget`: what every card-like view of the settings draws.
    static void paintPlate(QWidget& widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* content_;
};

} // namespace kestrova

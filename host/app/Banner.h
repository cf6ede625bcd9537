#pragma once

#include <QWidget>
#include <functional>
#include <optional>

namespace kestrova {

class BrandButton;

// A message in a tinted box: an icon and wrapping text, and a plain brand button below them only when
// both an action title and an action are given. The text may come from a peer: it is shown as plain text.
class Banner final : public QWidget {
    Q_OBJECT

public:
    struct Fields {
        QString text = {};
        bool problem = false;
        std::optional<QString> actionTitle = std::nullopt;
        std::function<void()> action = nullptr;
    };

    explicit Banner(Fields fields, QWidget* parent = nullptr);

    const Fields& fields() const { return fields_; }
    // The action button, or nothing when the banner has none.
    BrandButton* actionButton() const { return button_; }

    static constexpr int spacing = 8;
    static constexpr int padding = 10;
    static constexpr int textPixelSize = 12;
    static constexpr double cornerRadius = 10;
    static constexpr double outlineWidth = 0.5;
    static constexpr int iconSize = 14;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Fields fields_;
    BrandButton* button_ = nullptr;
};

} // namespace kestrova

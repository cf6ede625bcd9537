#pragma once

#include "host/app/SetupContent.h"

#include <QWidget>
#include <functional>

namespace kestrova {

class BrandButton;

// One step of the setup guide on a card without a title: the badge (its number on steel, or a tick on
// green once done) beside the title and the step's notes and button. The button's press goes to onAction.
class SetupStepView final : public QWidget {
    Q_OBJECT

public:
    SetupStepView(const SetupStep& step, std::function<void(SetupAction)> onAction,
                  QWidget* parent = nullptr);

    BrandButton* button() const { return button_; }

    static constexpr int badgeSize = 28;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BrandButton* button_ = nullptr;
};

} // namespace kestrova

/*
 * Shows the setup guide and rebuilds it only when its content differs. present() turns the facts
 * into a SetupContent, compares it with shown_, and on a difference builds a complete new widget
 * before swapping out the old one.
 */
#include "host/app/SetupSection.h"

#include "host/app/HostModel.h"
#include "host/app/Note.h"
#include "host/app/SetupStepView.h"

#include <QVBoxLayout>

namespace kestrova {

SetupSection::SetupSection(HostModel& model, QWidget* parent) : SectionView(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    present(ViewFacts::of(model));
}

void SetupSection::present(const ViewFacts& facts) {
    SetupContent content = setupContent(facts);
    if (shown_ && *shown_ == content) {
        return;
    }
    // The button handlers hold the model, which outlives the section, and not the section itself.
    HostModel* const owner = &model_;
    auto* steps = new QWidget(this);
    auto* column = new QVBoxLayout(steps);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new Note(content.intro, steps));
    for (const auto& step : content.steps) {
        column->addWidget(new SetupStepView(
            step,
            [owner](SetupAction action) {
                switch (action) {
                case SetupAction::sendViewer:
                    owner->shareViewer();
                    break;
                case SetupAction::openDisplaySettings:
                    owner->openDisplaySettings();
                    break;
                }
            },
            steps));
    }
    if (steps_ != nullptr) {
        // The returned layout item belongs to the caller. The old steps are deleted later, so a
        // button whose press led here can finish its handler.
        delete layout()->replaceWidget(steps_, steps);
        steps_->hide();
        steps_->deleteLater();
    } else {
        layout()->addWidget(steps);
    }
    steps_ = steps;
    steps_->show();
    // Moved last, because the loop above still reads the content.
    shown_ = std::move(content);
}

} // namespace kestrova

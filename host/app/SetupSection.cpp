#include "host/app/SetupSection.h"

#include "host/app/HostModel.h"
#include "host/app/Note.h"
#include "host/app/SetupContent.h"
#include "host/app/SetupStepView.h"

#include <QVBoxLayout>

namespace kestrova {

SetupSection::SetupSection(HostModel& model, QWidget* parent) : QWidget(parent) {
    const SetupContent content = setupContent(ViewFacts::of(model));
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new Note(content.intro, this));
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
            this));
    }
}

} // namespace kestrova

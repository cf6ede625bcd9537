#pragma once

#include "host/app/ViewFacts.h"

#include <QWidget>

namespace kestrova {

// One section of the settings window. It makes its widgets once and then shows each new reading of the
// model in them: texts and switch states are set in place, and only a part whose shape changed (the
// paired list, the setup steps) is made again, so a press, the focus and a switch's slide live through
// the status ticks. Main thread only.
class SectionView : public QWidget {
    Q_OBJECT

public:
    using QWidget::QWidget;
    ~SectionView() override;

    // Shows a reading of the model; the first call after construction fills the section.
    virtual void present(const ViewFacts& facts) = 0;
};

} // namespace kestrova

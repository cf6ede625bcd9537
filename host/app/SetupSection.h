#pragma once

#include "host/app/SectionView.h"
#include "host/app/SetupContent.h"

#include <optional>

namespace kestrova {

class HostModel;

// The setup guide: a note and five steps, ticked from the model (see setupContent()). The steps are made
// again only when what they say changed, which a status tick hardly ever does. The model outlives the
// section.
class SetupSection final : public SectionView {
    Q_OBJECT

public:
    explicit SetupSection(HostModel& model, QWidget* parent = nullptr);

    void present(const ViewFacts& facts) override;

private:
    HostModel& model_;
    QWidget* steps_ = nullptr;
    std::optional<SetupContent> shown_;
};

} // namespace kestrova

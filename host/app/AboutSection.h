#pragma once

#include "host/app/AboutContent.h"
#include "host/app/SectionView.h"

#include <optional>

namespace kestrova {

class HostModel;

// The settings' About section: version, build and signature with the update check, and the maker with
// a link to its web site. Made again only when what it says changed. The model outlives the section.
class AboutSection final : public SectionView {
    Q_OBJECT

public:
    explicit AboutSection(HostModel& model, QWidget* parent = nullptr);

    void present(const ViewFacts& facts) override;

private:
    HostModel& model_;
    QWidget* cards_ = nullptr;
    std::optional<AboutContent> shown_;
};

} // namespace kestrova

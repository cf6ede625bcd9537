#pragma once

#include "host/app/IMacsContent.h"
#include "host/app/SectionView.h"

#include <optional>

namespace kestrova {

class BrandButton;
class Card;
class HostModel;
class Note;

// The settings' Your iMacs section: the paired iMacs with Forget, and the viewer hand-off (one button
// where sending could only show the file too). The paired list is made again when it changes; the rest
// is made once. The model outlives the section.
class IMacsSection final : public SectionView {
    Q_OBJECT

public:
    explicit IMacsSection(HostModel& model, QWidget* parent = nullptr);

    void present(const ViewFacts& facts) override;

private:
    void fillPaired(const IMacsContent& content);

    HostModel& model_;
    Card* paired_;
    QWidget* list_ = nullptr;
    Note* addNote_;
    QWidget* handOff_;
    BrandButton* send_;
    BrandButton* reveal_;
    std::optional<IMacsContent> shown_;
};

} // namespace kestrova

#pragma once

#include "host/app/SectionView.h"

class QLabel;

namespace kestrova {

class BrandButton;
class BrandSwitchRow;
class HostModel;
class Note;
class StatusPill;

// The settings' General section: its five cards, made once; each reading of the model sets their texts,
// the pill and the switches in place (see generalContent()). The model outlives the section.
class GeneralSection final : public SectionView {
    Q_OBJECT

public:
    explicit GeneralSection(HostModel& model, QWidget* parent = nullptr);

    void present(const ViewFacts& facts) override;

    BrandButton* checkNowButton() const { return checkNow_; }
    BrandSwitchRow* mirrorRow() const { return mirror_; }

private:
    StatusPill* pill_;
    Note* streamingLine_;
    BrandButton* startStop_;
    BrandSwitchRow* mirror_;
    Note* displayNote_;
    BrandSwitchRow* studio_;
    Note* studioNote_;
    BrandSwitchRow* sound_;
    Note* soundNote_;
    BrandSwitchRow* updates_;
    Note* noUpdaterNote_;
    Note* updatesNote_;
    BrandButton* checkNow_;
    BrandSwitchRow* login_;
    bool filled_ = false;
};

} // namespace kestrova

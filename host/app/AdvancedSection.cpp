/*
 * Builds the three Advanced cards once and afterwards only updates the two controls that depend on
 * the model. User actions go straight to the model or its controller through lambdas; state comes
 * back through present, which the constructor also calls once to set the first state.
 */
#include "host/app/AdvancedSection.h"

#include "host/app/BoundSwitch.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/Card.h"
#include "host/app/HostModel.h"
#include "host/app/Note.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrova {

AdvancedSection::AdvancedSection(HostModel& model, QWidget* parent) : SectionView(parent) {
    // The lambdas copy this pointer, not the constructor's reference parameter; it stays good
    // because the model outlives the section.
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* picture = new Card(QStringLiteral("Picture"), this);
    // The switch starts in the model's state without a slide, so the present call below moves
    // nothing when the facts agree with it.
    compression_ = boundSwitch(
        compressionTitle, model.compression(), true, [owner](bool on) { owner->setCompression(on); },
        picture);
    picture->content()->addWidget(compression_);
    picture->content()->addWidget(new Note(compressionNote, picture));
    column->addWidget(picture);

    auto* trouble = new Card(QStringLiteral("Troubleshooting"), this);
    trouble->content()->addWidget(new Note(troubleshootingNote, trouble));
    auto* pair = new QWidget(trouble);
    pair->setFixedWidth(360);
    auto* buttons = new QHBoxLayout(pair);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* reconnect = new BrandButton(reconnectTitle, {}, pair);
    connect(reconnect, &BrandButton::clicked, this, [owner] {
        // The model may have no controller, and the click then does nothing.
        if (ControllerPort* controller = owner->controller()) {
            controller->disconnectViewer();
        }
    });
    auto* diagnostics = new BrandButton(diagnosticsTitle, {}, pair);
    connect(diagnostics, &BrandButton::clicked, this, [owner] { owner->copyDiagnostics(); });
    buttons->addWidget(reconnect, 1);
    buttons->addWidget(diagnostics, 1);
    trouble->content()->addWidget(pair);
    column->addWidget(trouble);

    auto* pairing = new Card(QStringLiteral("Pairing"), this);
    pairing->content()->addWidget(new Note(pairingNote, pairing));
    forgetAll_ = new BrandButton(forgetAllTitle, {.destructive = true}, pairing);
    forgetAll_->setFixedWidth(180);
    connect(forgetAll_, &BrandButton::clicked, this, [owner] { owner->forgetAll(); });
    pairing->content()->addWidget(forgetAll_);
    column->addWidget(pairing);
    // Must stay last: present uses compression_ and forgetAll_ without a null check.
    present(ViewFacts::of(model));
}

// Safe to repeat with the same facts: showSwitch touches the row only where it differs, so a slide
// under way is not restarted.
void AdvancedSection::present(const ViewFacts& facts) {
    showSwitch(compression_, facts.compression, true);
    // With no paired iMac there is nothing to forget, so the button is greyed out.
    forgetAll_->setEnabled(!facts.paired.empty());
}

} // namespace kestrova

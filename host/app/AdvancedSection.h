/*
 * Declares a settings section whose widgets live as long as it does: unlike AboutSection, it keeps
 * its cards and changes only the state of the controls it holds pointers to.
 */
#pragma once

#include "host/app/SectionView.h"

namespace kestrova {

class BrandButton;
class BrandSwitchRow;
class HostModel;

// The settings' Advanced section: frame compression, troubleshooting, and forgetting every iMac (asked
// first, through the model). The model outlives the section.
class AdvancedSection final : public SectionView {
    Q_OBJECT

public:
    explicit AdvancedSection(HostModel& model, QWidget* parent = nullptr);

    // Updates the compression switch and whether the forget button can be pressed; the other
    // cards' texts are fixed.
    void present(const ViewFacts& facts) override;

    // The titles and notes are static, so they can be read without making a section.
    static inline const QString compressionTitle = QStringLiteral("Compress frames (LZ4)");
    static inline const QString compressionNote = QStringLiteral(
        "Sends fewer bytes for a little more work on each Mac. Leave it on unless support asks otherwise.");
    static inline const QString troubleshootingNote =
        QStringLiteral("Reconnecting the iMac often clears a stuck picture. Diagnostics copies a summary to "
                       "paste into an email to "
                       "support.");
    static inline const QString reconnectTitle = QStringLiteral("Reconnect the iMac");
    static inline const QString diagnosticsTitle = QStringLiteral("Copy diagnostics");
    static inline const QString pairingNote =
        QStringLiteral("Every iMac will have to pair again, with the code it shows.");
    static inline const QString forgetAllTitle = QStringLiteral("Forget all iMacs…");

private:
    // Both controls are set in the constructor's body before its first call of present, and Qt
    // deletes them with their parent cards, so nothing here frees them.
    BrandSwitchRow* compression_;
    BrandButton* forgetAll_;
};

} // namespace kestrova

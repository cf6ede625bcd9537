#pragma once

#include "host/app/PairingPresenter.h"

#include <QPointer>

namespace kestrova {

class PairingDialog;

// Shows each pairing question in a fresh PairingDialog, opened with open() and brought to the front,
// since the host has no window of its own to come forward with.
class PairingDialogPresenter final : public PairingPresenter {
public:
    PairingDialogPresenter() = default;
    ~PairingDialogPresenter() override;
    PairingDialogPresenter(const PairingDialogPresenter&) = delete;
    PairingDialogPresenter& operator=(const PairingDialogPresenter&) = delete;

    void present(const PairingQuestion& question, Done done) override;
    void dismiss() override;

    // The dialog on screen, if any.
    PairingDialog* dialog() const { return dialog_; }

private:
    QPointer<PairingDialog> dialog_;
};

} // namespace kestrova

#pragma once

#include "host/app/Confirmer.h"

#include <QPointer>

class QMessageBox;

namespace kestrova {

// Asks in a message box in the brand's dark colours, opened with open() and kept on top, its texts
// shown as plain text (they may carry a peer's name). The confirm button is the default; Escape or
// closing the box cancels. A new question replaces one still on screen, which then counts as cancelled.
class DialogConfirmer final : public Confirmer {
public:
    DialogConfirmer() = default;
    ~DialogConfirmer() override;
    DialogConfirmer(const DialogConfirmer&) = delete;
    DialogConfirmer& operator=(const DialogConfirmer&) = delete;

    void confirm(const Confirmation& question, std::function<void(bool confirmed)> done) override;

    // The box on screen, if any.
    QMessageBox* box() const { return box_; }

private:
    QPointer<QMessageBox> box_;
};

} // namespace kestrova

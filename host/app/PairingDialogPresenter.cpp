/*
 * Shows each question in a dialog of its own and passes the answer to done. Either finished()
 * fires and reports, or dismiss() cuts that connection and closes the dialog in silence;
 * WA_DeleteOnClose then frees it.
 */
#include "host/app/PairingDialogPresenter.h"

#include "host/app/PairingDialog.h"

#include <QLineEdit>

namespace kestrova {

PairingDialogPresenter::~PairingDialogPresenter() {
    dismiss();
}

void PairingDialogPresenter::present(const PairingQuestion& question, Done done) {
    dismiss();
    auto* dialog = new PairingDialog(question);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog, done = std::move(done)](int) {
        // Cleared before done runs: done may present the next showing, whose dismiss() would
        // otherwise act on this finished dialog.
        if (dialog_ == dialog) {
            dialog_ = nullptr;
        }
        const std::string typed = dialog->codeField()->text().toStdString();
        done(dialog->choice(), typed);
    });
    dialog->open();
    dialog->raise();
    dialog->activateWindow();
    dialog->codeField()->setFocus();
}

void PairingDialogPresenter::dismiss() {
    if (dialog_ == nullptr) {
        return;
    }
    PairingDialog* dialog = dialog_;
    dialog_ = nullptr;
    // Taken away without an answer: nothing may report.
    QObject::disconnect(dialog, &QDialog::finished, nullptr, nullptr);
    dialog->close();
}

} // namespace kestrova

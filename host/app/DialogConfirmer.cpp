/*
 * Builds a message box for each question, opens it without blocking and turns its finished signal
 * into the yes-or-no callback. The box has no parent and deletes itself on close, so the guarded
 * pointer box_ follows it without owning it and reads null once it is gone.
 */
#include "host/app/DialogConfirmer.h"

#include "core/platform/Brand.h"
#include "host/app/BrandFonts.h"
#include "host/app/Icons.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace kestrova {

namespace {

constexpr int informativeWidth = 300;
constexpr double iconSize = 36;

} // namespace

DialogConfirmer::~DialogConfirmer() {
    if (box_ != nullptr) {
        // Whoever asked may be gone too: the box goes without an answer.
        QObject::disconnect(box_, &QMessageBox::finished, nullptr, nullptr);
        // Closing also frees the box, through WA_DeleteOnClose.
        box_->close();
    }
}

void DialogConfirmer::confirm(const Confirmation& question, std::function<void(bool confirmed)> done) {
    if (box_ != nullptr) {
        box_->reject();
    }
    auto* box = new QMessageBox;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowTitle(qtText(Brand::hostApp));
    box->setTextFormat(Qt::PlainText);
    box->setText(question.message);
    // Set before the lookup below, because Qt creates the informative label only when there is
    // such text.
    box->setInformativeText(question.informative);
    // The box's own text format does not reach its informative text, which may carry a peer's name.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
        informative->setMinimumWidth(informativeWidth);
    }
    // Found by Qt's internal object name, hence the null check: without a match the message keeps
    // the box's ordinary font.
    if (auto* message = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        message->setFont(BrandFonts::text(14, QFont::DemiBold));
    }
    // Drawn at 2×, so it stays sharp on a 2× screen too.
    box->setIconPixmap(Icons::tinted(Icon::warning, Palette::caution(), QSizeF(iconSize, iconSize), 2));
    QPalette dark = box->palette();
    dark.setColor(QPalette::Window, Palette::navyRaised());
    dark.setColor(QPalette::WindowText, Palette::cream());
    dark.setColor(QPalette::Button, Palette::steel());
    dark.setColor(QPalette::ButtonText, Palette::paper());
    dark.setColor(QPalette::Text, Palette::cream());
    box->setPalette(dark);
    box->setFont(BrandFonts::text(13));
    QPushButton* confirmButton = box->addButton(question.confirmTitle, QMessageBox::AcceptRole);
    QPushButton* cancelButton = box->addButton(question.cancelTitle, QMessageBox::RejectRole);
    box->setDefaultButton(confirmButton);
    box->setEscapeButton(cancelButton);
    box_ = box;
    // Compares the clicked button, because the result code of a box with custom buttons is an
    // opaque value. The box is also the connection's context, so the lambda is dropped with it and
    // cannot run on dangling button pointers.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, done = std::move(done)](int) {
        done(box->clickedButton() == confirmButton);
    });
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace kestrova

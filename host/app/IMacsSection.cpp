/*
 * Builds the settings section that lists the paired iMacs and offers the viewer hand-off, and
 * keeps it in step with the facts it is given. The constructor makes the lasting widgets, and its
 * closing call to present() fills in their texts. present() turns the facts into an IMacsContent,
 * stops if that equals shown_, and has fillPaired() rebuild the rows only when the note or the
 * entries differ. Clicks go straight to the model.
 */
#include "host/app/IMacsSection.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/Card.h"
#include "host/app/HostModel.h"
#include "host/app/Note.h"
#include "host/app/Palette.h"
#include "host/app/Rule.h"
#include "host/app/StatusPill.h"
#include "host/app/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrova {

IMacsSection::IMacsSection(HostModel& model, QWidget* parent) : SectionView(parent), model_(model) {
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    paired_ = new Card(QStringLiteral("Paired iMacs"), this);
    column->addWidget(paired_);

    auto* add = new Card(QStringLiteral("Add an iMac"), this);
    addNote_ = new Note(QString(), add);
    add->content()->addWidget(addNote_);
    handOff_ = new QWidget(add);
    handOff_->setFixedWidth(340);
    auto* buttons = new QHBoxLayout(handOff_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    send_ = new BrandButton(QString(), {.prominent = true}, handOff_);
    connect(send_, &BrandButton::clicked, this, [owner] { owner->shareViewer(); });
    reveal_ = new BrandButton(QString(), {}, handOff_);
    connect(reveal_, &BrandButton::clicked, this, [owner] { owner->revealViewer(); });
    buttons->addWidget(send_, 1);
    buttons->addWidget(reveal_, 1);
    add->content()->addWidget(handOff_);
    column->addWidget(add);
    // Last, since present() writes to the widgets made above. shown_ is still empty here, so this
    // call fills the list whatever the content.
    present(ViewFacts::of(model));
}

void IMacsSection::present(const ViewFacts& facts) {
    IMacsContent content = iMacsContent(facts);
    if (shown_ && *shown_ == content) {
        return;
    }
    // A change to the hand-off alone leaves the rows, and any keyboard focus in them, untouched.
    if (!shown_ || shown_->emptyNote != content.emptyNote || shown_->entries != content.entries) {
        fillPaired(content);
    }
    setLabelText(addNote_, content.addNote);
    send_->setVisible(content.sendTitle.has_value());
    send_->setText(content.sendTitle.value_or(QString()));
    reveal_->setText(content.revealTitle);
    // The one button left is the prominent one's width alone.
    handOff_->setFixedWidth(content.sendTitle ? 340 : 166);
    handOff_->setEnabled(content.handOffEnabled);
    // Moves content away, so this has to stay its last use.
    shown_ = std::move(content);
}

// Builds a complete new list widget and then swaps it for the old one, so no row is ever updated
// in place.
void IMacsSection::fillPaired(const IMacsContent& content) {
    auto* list = new QWidget(paired_);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(Card::spacing);
    if (content.emptyNote) {
        rows->addWidget(new Note(*content.emptyNote, list));
    }
    HostModel* const owner = &model_;
    for (const auto& entry : content.entries) {
        auto* line = new QWidget(list);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(8);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(
            elidedLabel(entry.name, BrandFonts::text(13, QFont::Medium), Palette::paper(), 280, line));
        names->addWidget(textLabel(entry.pairedLine, BrandFonts::text(11), Palette::sky(), line));
        row->addLayout(names, 1);
        if (entry.pill) {
            row->addWidget(new StatusPill(entry.pill->text, entry.pill->colour, line));
        }
        auto* forget = new BrandButton(IMacsContent::forgetTitle, {.destructive = true}, line);
        forget->setFixedWidth(90);
        // The peer is copied into the handler, since entry is a reference into content and does
        // not outlive this call.
        connect(forget, &BrandButton::clicked, this, [owner, peer = entry.peer] { owner->forget(peer); });
        row->addWidget(forget);
        rows->addWidget(line);
        if (entry.ruleBelow) {
            rows->addWidget(new Rule(Qt::Horizontal, list));
        }
    }
    if (list_ != nullptr) {
        // replaceWidget() hands the old layout item to the caller, hence the delete; the old
        // widget itself lives on.
        delete paired_->content()->replaceWidget(list_, list);
        list_->hide();
        // A Forget click may lead back here while its button is still emitting clicked(), so the
        // old rows go only once the event loop runs again.
        list_->deleteLater();
    } else {
        paired_->content()->addWidget(list);
    }
    list_ = list;
    // A child made while its parent is already on screen starts hidden.
    list_->show();
}

} // namespace kestrova

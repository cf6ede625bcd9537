#include "host/app/IMacsSection.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/Card.h"
#include "host/app/HostModel.h"
#include "host/app/IMacsContent.h"
#include "host/app/Note.h"
#include "host/app/Palette.h"
#include "host/app/Rule.h"
#include "host/app/StatusPill.h"
#include "host/app/TextLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrova {

IMacsSection::IMacsSection(HostModel& model, QWidget* parent) : QWidget(parent) {
    const IMacsContent content = iMacsContent(ViewFacts::of(model));
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* paired = new Card(QStringLiteral("Paired iMacs"), this);
    if (content.emptyNote) {
        paired->content()->addWidget(new Note(*content.emptyNote, paired));
    }
    for (const auto& entry : content.entries) {
        auto* line = new QWidget(paired);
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
        connect(forget, &BrandButton::clicked, this, [owner, peer = entry.peer] { owner->forget(peer); });
        row->addWidget(forget);
        paired->content()->addWidget(line);
        if (entry.ruleBelow) {
            paired->content()->addWidget(new Rule(Qt::Horizontal, paired));
        }
    }
    column->addWidget(paired);

    auto* add = new Card(QStringLiteral("Add an iMac"), this);
    add->content()->addWidget(new Note(content.addNote, add));
    auto* handOff = new QWidget(add);
    handOff->setFixedWidth(340);
    auto* buttons = new QHBoxLayout(handOff);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    auto* send = new BrandButton(content.sendTitle, {.prominent = true}, handOff);
    connect(send, &BrandButton::clicked, this, [owner] { owner->shareViewer(); });
    auto* reveal = new BrandButton(content.revealTitle, {}, handOff);
    connect(reveal, &BrandButton::clicked, this, [owner] { owner->revealViewer(); });
    buttons->addWidget(send, 1);
    buttons->addWidget(reveal, 1);
    handOff->setEnabled(content.handOffEnabled);
    add->content()->addWidget(handOff);
    column->addWidget(add);
}

} // namespace kestrova

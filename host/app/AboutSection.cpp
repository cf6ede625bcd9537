/*
 * Draws the About cards from an AboutContent and swaps the whole set when that content changes.
 * The constructor lays out an empty column and calls present, which builds a fresh container, puts
 * it in place of the old one and remembers the content for the next comparison. Clicks go to the
 * model, not to anything kept in the cards.
 */
#include "host/app/AboutSection.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/Card.h"
#include "host/app/HostModel.h"
#include "host/app/LinkButton.h"
#include "host/app/Note.h"
#include "host/app/Palette.h"
#include "host/app/TextLabel.h"
#include "host/app/UpdateCheck.h"

#include <QVBoxLayout>

namespace kestrova {

AboutSection::AboutSection(HostModel& model, QWidget* parent) : SectionView(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    present(ViewFacts::of(model));
}

void AboutSection::present(const ViewFacts& facts) {
    AboutContent content = aboutContent(facts);
    // On the first call shown_ is empty, so the cards are built even if each text were blank.
    if (shown_ && *shown_ == content) {
        return;
    }
    HostModel* const owner = &model_;
    auto* cards = new QWidget(this);
    auto* column = new QVBoxLayout(cards);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* app = new Card(content.cardTitle, cards);
    app->content()->addWidget(textLabel(content.versionLine, BrandFonts::text(13), Palette::cream(), app));
    if (content.noUpdaterNote) {
        // Nothing to check without an updater; the reason stands where the button would.
        app->content()->addWidget(new Note(*content.noUpdaterNote, app));
    } else {
        auto* check = new BrandButton(AboutContent::checkTitle, {}, app);
        check->setFixedWidth(180);
        connect(check, &BrandButton::clicked, this, [owner] { startUpdateCheck(*owner); });
        app->content()->addWidget(check);
    }
    app->content()->addWidget(new Note(content.signedNote, app));
    app->content()->addWidget(new Note(content.purposeNote, app));
    column->addWidget(app);

    auto* maker = new Card(QStringLiteral("Made by"), cards);
    maker->content()->addWidget(
        textLabel(content.company, BrandFonts::text(13, QFont::Medium), Palette::paper(), maker));
    if (content.websiteDomain) {
        auto* link = new LinkButton(*content.websiteDomain, BrandFonts::text(12), maker);
        // The address is captured by value because facts may not live past this call: the
        // constructor passes a temporary.
        connect(link, &LinkButton::clicked, this,
                [owner, website = facts.website] { owner->openWebsite(website); });
        maker->content()->addWidget(link, 0, Qt::AlignLeft);
    }
    column->addWidget(maker);

    if (cards_ != nullptr) {
        // replaceWidget hands back the old layout item, which the caller owns, but leaves the old
        // widget alive as a child of this section.
        delete layout()->replaceWidget(cards_, cards);
        cards_->hide();
        // Deletion waits for the event loop, since a click in one of these cards may be what led
        // here and its button would still be running; hiding comes first so that old and new cards
        // never overlap.
        cards_->deleteLater();
    } else {
        layout()->addWidget(cards);
    }
    cards_ = cards;
    cards_->show();
    // Last, because the move empties the content that the cards above are built from.
    shown_ = std::move(content);
}

} // namespace kestrova

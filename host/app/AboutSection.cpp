#include "host/app/AboutSection.h"

#include "host/app/AboutContent.h"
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

AboutSection::AboutSection(HostModel& model, QWidget* parent) : QWidget(parent) {
    const ViewFacts facts = ViewFacts::of(model);
    const AboutContent content = aboutContent(facts);
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* app = new Card(content.cardTitle, this);
    app->content()->addWidget(textLabel(content.versionLine, BrandFonts::text(13), Palette::cream(), app));
    auto* check = new BrandButton(AboutContent::checkTitle, {}, app);
    check->setFixedWidth(180);
    connect(check, &BrandButton::clicked, this, [owner] { startUpdateCheck(*owner); });
    app->content()->addWidget(check);
    app->content()->addWidget(new Note(content.signedNote, app));
    app->content()->addWidget(new Note(content.purposeNote, app));
    column->addWidget(app);

    auto* maker = new Card(QStringLiteral("Made by"), this);
    maker->content()->addWidget(
        textLabel(content.company, BrandFonts::text(13, QFont::Medium), Palette::paper(), maker));
    if (content.websiteDomain) {
        auto* link = new LinkButton(*content.websiteDomain, BrandFonts::text(12), maker);
        connect(link, &LinkButton::clicked, this,
                [owner, website = facts.website] { owner->openWebsite(website); });
        maker->content()->addWidget(link, 0, Qt::AlignLeft);
    }
    column->addWidget(maker);
}

} // namespace kestrova

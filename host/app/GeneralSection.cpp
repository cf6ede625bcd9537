#include "host/app/GeneralSection.h"

#include "host/app/BoundSwitch.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/Card.h"
#include "host/app/GeneralContent.h"
#include "host/app/HostModel.h"
#include "host/app/Note.h"
#include "host/app/Palette.h"
#include "host/app/StatusPill.h"
#include "host/app/TextLabel.h"
#include "host/app/UpdateCheck.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kestrova {

GeneralSection::GeneralSection(HostModel& model, QWidget* parent) : QWidget(parent) {
    const GeneralContent content = generalContent(ViewFacts::of(model));
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* streaming = new Card(QStringLiteral("Streaming"), this);
    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    state->addWidget(new StatusPill(content.pill.text, content.pill.colour, streaming));
    state->addWidget(new Note(content.streamingLine, BrandFonts::text(13), Palette::cream(), streaming), 1);
    streaming->content()->addLayout(state);
    auto* startStop = new BrandButton(content.streamingTitle, {}, streaming);
    startStop->setFixedWidth(180);
    connect(startStop, &BrandButton::clicked, this, [owner] {
        // Read again at the press: the status may have moved on since the button was drawn.
        if (ControllerPort* controller = owner->controller()) {
            owner->status().paused ? controller->resumeStreaming() : controller->pauseStreaming();
        }
    });
    streaming->content()->addWidget(startStop);
    column->addWidget(streaming);

    auto* display = new Card(QStringLiteral("Display"), this);
    display->content()->addWidget(boundSwitch(
        GeneralContent::mirrorTitle, content.mirror, true, [owner](bool on) { owner->setMirror(on); },
        display));
    display->content()->addWidget(new Note(content.displayNote, display));
    display->content()->addWidget(boundSwitch(
        GeneralContent::studioTitle, content.studio, true, [owner](bool on) { owner->setStudio(on); },
        display));
    display->content()->addWidget(new Note(content.studioNote, display));
    column->addWidget(display);

    auto* sound = new Card(QStringLiteral("Sound"), this);
    sound->content()->addWidget(boundSwitch(
        GeneralContent::soundTitle, content.playSound, content.soundEnabled,
        [owner](bool on) { owner->setPlaySound(on); }, sound));
    sound->content()->addWidget(new Note(content.soundNote, sound));
    column->addWidget(sound);

    auto* updates = new Card(QStringLiteral("Updates"), this);
    updates->content()->addWidget(boundSwitch(
        GeneralContent::updatesTitle, content.automaticUpdates, content.updatesEnabled,
        [owner](bool on) { owner->setAutomaticUpdates(on); }, updates));
    if (content.noUpdaterNote) {
        updates->content()->addWidget(new Note(*content.noUpdaterNote, updates));
    }
    updates->content()->addWidget(new Note(content.updatesNote, updates));
    auto* checkNow = new BrandButton(GeneralContent::checkNowTitle, {}, updates);
    checkNow->setFixedWidth(220);
    connect(checkNow, &BrandButton::clicked, this, [owner] { startUpdateCheck(*owner); });
    updates->content()->addWidget(checkNow);
    column->addWidget(updates);

    auto* startup = new Card(QStringLiteral("Startup"), this);
    startup->content()->addWidget(boundSwitch(
        content.loginTitle, content.openAtLogin, true, [owner](bool on) { owner->setOpenAtLogin(on); },
        startup));
    startup->content()->addWidget(new Note(GeneralContent::loginNote, startup));
    column->addWidget(startup);
}

} // namespace kestrova

/*
 * Builds the cards of the General section once and then only updates them. Most texts start empty,
 * because present() fills them from generalContent(), first at the end of the constructor and
 * again for each later reading. In the other direction, a click goes straight to the model or its
 * controller, and the widgets take their lasting state from the next present().
 */
#include "host/app/GeneralSection.h"

#include "host/app/BoundSwitch.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandSwitch.h"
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
#include <QLabel>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// Makes a titled switch whose clicks call the given writer. The row is also the context of the
// connection, so the writer is dropped together with the row.
BrandSwitchRow* switchRow(const QString& title, std::function<void(bool)> write, QWidget* parent) {
    auto* row = new BrandSwitchRow(title, parent);
    QObject::connect(row, &BrandSwitchRow::clicked, row, std::move(write));
    return row;
}

} // namespace

GeneralSection::GeneralSection(HostModel& model, QWidget* parent) : SectionView(parent) {
    // The handlers below run long after the constructor has returned, so they capture this pointer
    // by value. It stays valid because the model outlives the section.
    HostModel* const owner = &model;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* streaming = new Card(QStringLiteral("Streaming"), this);
    auto* state = new QHBoxLayout;
    state->setSpacing(8);
    pill_ = new StatusPill(QString(), Palette::steelLight(), streaming);
    state->addWidget(pill_);
    // The stretch of 1 gives the note all the width the pill leaves.
    streamingLine_ = new Note(QString(), BrandFonts::text(13), Palette::cream(), streaming);
    state->addWidget(streamingLine_, 1);
    streaming->content()->addLayout(state);
    startStop_ = new BrandButton(QString(), {}, streaming);
    startStop_->setFixedWidth(180);
    // A paused status resumes and any other pauses, the same rule that picks the button's title.
    // Without a controller the press does nothing.
    connect(startStop_, &BrandButton::clicked, this, [owner] {
        // Read again at the press: the status may have moved on since the title was set.
        if (ControllerPort* controller = owner->controller()) {
            owner->status().paused ? controller->resumeStreaming() : controller->pauseStreaming();
        }
    });
    streaming->content()->addWidget(startStop_);
    column->addWidget(streaming);

    // The writers of this card and the next two go through the model, which forwards the value and
    // emits changed() even when there is nobody to forward it to.
    auto* display = new Card(QStringLiteral("Display"), this);
    mirror_ = switchRow(
        GeneralContent::mirrorTitle, [owner](bool on) { owner->setMirror(on); }, display);
    display->content()->addWidget(mirror_);
    displayNote_ = new Note(QString(), display);
    display->content()->addWidget(displayNote_);
    studio_ = switchRow(
        GeneralContent::studioTitle, [owner](bool on) { owner->setStudio(on); }, display);
    display->content()->addWidget(studio_);
    studioNote_ = new Note(QString(), display);
    display->content()->addWidget(studioNote_);
    column->addWidget(display);

    auto* sound = new Card(QStringLiteral("Sound"), this);
    sound_ = switchRow(
        GeneralContent::soundTitle, [owner](bool on) { owner->setPlaySound(on); }, sound);
    sound->content()->addWidget(sound_);
    soundNote_ = new Note(QString(), sound);
    sound->content()->addWidget(soundNote_);
    column->addWidget(sound);

    auto* updates = new Card(QStringLiteral("Updates"), this);
    updates_ = switchRow(
        GeneralContent::updatesTitle, [owner](bool on) { owner->setAutomaticUpdates(on); }, updates);
    updates->content()->addWidget(updates_);
    noUpdaterNote_ = new Note(QString(), updates);
    updates->content()->addWidget(noUpdaterNote_);
    updatesNote_ = new Note(QString(), updates);
    updates->content()->addWidget(updatesNote_);
    checkNow_ = new BrandButton(GeneralContent::checkNowTitle, {}, updates);
    checkNow_->setFixedWidth(220);
    connect(checkNow_, &BrandButton::clicked, this, [owner] { startUpdateCheck(*owner); });
    updates->content()->addWidget(checkNow_);
    column->addWidget(updates);

    auto* startup = new Card(QStringLiteral("Startup"), this);
    // This title holds the product name and comes from generalContent(), so the row is made
    // without one and present() sets it.
    login_ = switchRow(
        QString(), [owner](bool on) { owner->setOpenAtLogin(on); }, startup);
    startup->content()->addWidget(login_);
    startup->content()->addWidget(new Note(GeneralContent::loginNote, startup));
    column->addWidget(startup);
    // This has to stay last: present() uses every widget made above, and the pointers have no
    // value before that. The class is final, so the virtual call from the constructor reaches the
    // override below.
    present(ViewFacts::of(model));
}

// Can be called any number of times: it creates nothing and sets each widget to the state of the
// facts given.
void GeneralSection::present(const ViewFacts& facts) {
    const GeneralContent content = generalContent(facts);
    pill_->set(content.pill.text, content.pill.colour);
    setLabelText(streamingLine_, content.streamingLine);
    // Compared first, so a reading that changes nothing leaves the button alone.
    if (startStop_->text() != content.streamingTitle) {
        startStop_->setText(content.streamingTitle);
    }
    // Runs once, in the call from the constructor. It has to come before the showSwitch() calls,
    // which then find each switch already in its state; later changes go through showSwitch()
    // alone.
    if (!filled_) {
        // Switches made for a state they already have do not slide into it.
        filled_ = true;
        mirror_->setOnAtOnce(content.mirror);
        studio_->setOnAtOnce(content.studio);
        sound_->setOnAtOnce(content.playSound);
        updates_->setOnAtOnce(content.automaticUpdates);
        login_->setOnAtOnce(content.openAtLogin);
    }
    showSwitch(mirror_, content.mirror, true);
    setLabelText(displayNote_, content.displayNote);
    showSwitch(studio_, content.studio, true);
    setLabelText(studioNote_, content.studioNote);
    // The last argument is whether the row can be used. Sound and updates depend on what the
    // system and the build offer, while the other three switches stay usable.
    showSwitch(sound_, content.playSound, content.soundEnabled);
    setLabelText(soundNote_, content.soundNote);
    showSwitch(updates_, content.automaticUpdates, content.updatesEnabled);
    // The note is hidden while an updater exists, and its text is then emptied as well.
    noUpdaterNote_->setVisible(content.noUpdaterNote.has_value());
    setLabelText(noUpdaterNote_, content.noUpdaterNote.value_or(QString()));
    setLabelText(updatesNote_, content.updatesNote);
    // Without an updater there is nothing to check: the note above says how new versions come instead.
    checkNow_->setVisible(facts.hasUpdater);
    setLabelText(login_->label(), content.loginTitle);
    // The control's accessible name is set along with the visible label, since the row was built
    // with an empty title.
    login_->control()->setAccessibleName(content.loginTitle);
    showSwitch(login_, content.openAtLogin, true);
}

} // namespace kestrova

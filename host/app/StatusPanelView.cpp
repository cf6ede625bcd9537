/*
 * Builds the status panel's contents and keeps them in step with the model. The fixed parts are
 * made once; refresh() turns the model into a PanelContent, and apply() compares it with the last
 * one in content_, remakes the body or a banner where needed and otherwise just changes texts and
 * switches. A model change while visible queues one refresh; while hidden it sets stale_, and the
 * next showing catches up. When the height changes, fitHeight() calls onRebuilt so that the owner
 * can resize its window.
 */
#include "host/app/StatusPanelView.h"

#include "core/platform/Brand.h"
#include "host/app/Banner.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandMark.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/HostModel.h"
#include "host/app/LinkButton.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"
#include "host/app/Rule.h"
#include "host/app/StatusPill.h"
#include "host/app/TextLabel.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

constexpr int innerWidth = StatusPanelView::panelWidth - 2 * StatusPanelView::padding;

// Where the parts made after the fixed header sit in the column.
constexpr int bodyIndex = 1;
constexpr int noticeIndex = 2;
// Holds while a notice is shown. Without one, placeBanner() puts the problem at noticeIndex.
constexpr int problemIndex = 3;

void setSwitch(BrandSwitchRow* row, bool on, bool enabled) {
    // A change from the model slides the knob like a flip does; the same state leaves a slide under way.
    if (row->isOn() != on) {
        row->setOn(on);
    }
    if (row->isEnabled() != enabled) {
        row->setEnabled(enabled);
    }
}

} // namespace

StatusPanelView::StatusPanelView(HostModel& model, QWidget* parent)
    : QWidget(parent), model_(model), column_(new QVBoxLayout(this)) {
    setFixedWidth(panelWidth);
    buildFixedParts();
    // Runs before anyone can have set onRebuilt, so the owner has to fit itself once after making
    // the view, as StatusPanel's constructor does.
    refresh();
    connect(&model_, &HostModel::changed, this, [this] {
        if (!isVisible()) {
            // Nothing is read or drawn for a view nobody sees; showing it catches up.
            stale_ = true;
            return;
        }
        // Several changes in one turn of the event loop share one refresh. It reads the model when
        // the timer fires, so three changes in a row show just the final state.
        if (updateQueued_) {
            return;
        }
        updateQueued_ = true;
        // With this as the context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [this] {
            updateQueued_ = false;
            // The view may have been hidden between the change and this call.
            if (isVisible()) {
                refresh();
            } else {
                stale_ = true;
            }
        });
    });
}

void StatusPanelView::buildFixedParts() {
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new BrandMark(16, this));
    header->addWidget(
        textLabel(qtText(Brand::name), BrandFonts::text(15, QFont::DemiBold), Palette::paper(), this));
    header->addStretch(1);
    pill_ = new StatusPill(QString(), Palette::steelLight(), this);
    header->addWidget(pill_);
    column_->addLayout(header);

    // The body and the two banners are made by apply(); their places are kept by empty holders.
    body_ = new QWidget(this);
    column_->addWidget(body_);
    column_->addWidget(new Rule(Qt::Horizontal, this));

    // The click handlers outlive this function, so they capture this pointer by value and not a
    // local by reference.
    HostModel* model = &model_;
    const auto addSwitch = [&](const QString& title, std::function<void(bool)> set) {
        auto* row = new BrandSwitchRow(title, this);
        // A click goes to the model's setter. What the switch shows is settled by setSwitch() when
        // the model's state is next applied.
        connect(row, &BrandSwitchRow::clicked, this, std::move(set));
        column_->addWidget(row);
        return row;
    };
    mirror_ = addSwitch(PanelContent::mirrorTitle, [model](bool on) { model->setMirror(on); });
    sound_ = addSwitch(PanelContent::soundTitle, [model](bool on) { model->setPlaySound(on); });
    studio_ = addSwitch(PanelContent::studioTitle, [model](bool on) { model->setStudio(on); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Starts without a title; apply() sets "streamingTitle" from the model's state, as it does
    // with the quit link's text.
    streaming_ = new BrandButton(QString(), {}, this);
    connect(streaming_, &BrandButton::clicked, this, [this] {
        // Read again at the press: the status may have moved on since the title was set.
        if (ControllerPort* controller = model_.controller()) {
            model_.status().paused ? controller->resumeStreaming() : controller->pauseStreaming();
        }
    });
    settings_ = new BrandButton(PanelContent::settingsTitle, {.prominent = true}, this);
    connect(settings_, &BrandButton::clicked, this, [this] {
        // The panel goes first. If the settings window took the activation while the panel was
        // still open, StatusPanel would take it for a click outside and arm its reopen guard.
        if (model_.onClosePanel) {
            model_.onClosePanel();
        }
        if (model_.onShowSettings) {
            model_.onShowSettings(HostSection::general);
        }
    });
    buttons->addWidget(streaming_, 1);
    buttons->addWidget(settings_, 1);
    column_->addLayout(buttons);

    quit_ = new LinkButton(QString(), BrandFonts::text(12), this);
    connect(quit_, &LinkButton::clicked, this, [this] {
        if (onQuit) {
            onQuit();
        }
    });
    column_->addWidget(quit_, 0, Qt::AlignHCenter);
}

void StatusPanelView::refresh() {
    // StatusPanel also calls refresh() just before it shows the panel. Clearing the flag here
    // keeps showEvent() from doing the same work twice.
    stale_ = false;
    apply(panelContent(ViewFacts::of(model_)));
}

void StatusPanelView::apply(const PanelContent& fresh) {
    // On the first run content_ holds nothing that was ever shown, so comparing with it proves
    // nothing and every part is made.
    const bool first = !built_;
    built_ = true;
    bool reshaped = first;
    pill_->set(fresh.pill.text, fresh.pill.colour);

    if (first || !sameBodyShape(content_, fresh)) {
        buildBody(fresh);
        reshaped = true;
    }
    fillBody(fresh);

    // The notice must be handled before the problem, because placeBanner() looks at notice_ to
    // find the problem's place. A notice that comes or goes moves an unchanged problem down or up
    // by itself.
    if (first || fresh.notice != content_.notice) {
        placeBanner(notice_, noticeIndex, fresh.notice, false);
        reshaped = true;
    }
    if (first || fresh.problem != content_.problem) {
        placeBanner(problem_, problemIndex, fresh.problem, true);
        reshaped = true;
    }

    if (first) {
        // A switch made for a state it already has does not slide into it.
        mirror_->setOnAtOnce(fresh.mirror);
        sound_->setOnAtOnce(fresh.playSound);
        studio_->setOnAtOnce(fresh.studio);
    }
    // After a first run these calls find the switches already in the right state, so no knob
    // slides.
    setSwitch(mirror_, fresh.mirror, true);
    setSwitch(sound_, fresh.playSound, fresh.soundEnabled);
    setSwitch(studio_, fresh.studio, true);
    if (streaming_->text() != fresh.streamingTitle) {
        streaming_->setText(fresh.streamingTitle);
    }
    if (quit_->text() != fresh.quitTitle) {
        quit_->setText(fresh.quitTitle);
        quit_->setAccessibleName(fresh.quitTitle);
        // Lets the column measure the link again, since its width depends on the text.
        quit_->updateGeometry();
    }
    // Wrapping texts may take another line when they change.
    reshaped = reshaped || fresh.message != content_.message;
    // Replaced only now, because the comparisons above need the previous content.
    content_ = fresh;
    if (reshaped) {
        fitHeight();
    }
}

// Two contents have the same shape when the body kind, the number of rows and the rows that carry
// a detail line agree. A changed value or name is not a change of shape: fillBody() writes it into
// the existing labels, which spares a rebuild.
bool StatusPanelView::sameBodyShape(const PanelContent& a, const PanelContent& b) {
    if (a.body != b.body || a.rows.size() != b.rows.size()) {
        return false;
    }
    for (std::size_t index = 0; index < a.rows.size(); ++index) {
        if (a.rows[index].detail.has_value() != b.rows[index].detail.has_value()) {
            return false;
        }
    }
    return true;
}

void StatusPanelView::buildBody(const PanelContent& fresh) {
    ++bodyBuilds_;
    auto* body = new QWidget(this);
    // These pointers lead into the old body, which is about to be deleted. Those the new body does
    // not set stay null, and fillBody() skips them.
    viewerName_ = nullptr;
    message_ = nullptr;
    rows_.clear();
    switch (fresh.body) {
    case PanelBody::viewer: {
        auto* figures = new QVBoxLayout(body);
        figures->setContentsMargins(0, 0, 0, 0);
        figures->setSpacing(6);
        viewerName_ =
            elidedLabel(QString(), BrandFonts::text(13, QFont::DemiBold), Palette::paper(), innerWidth, body);
        figures->addWidget(viewerName_);
        figures->addWidget(new Rule(Qt::Horizontal, body));
        for (const auto& row : fresh.rows) {
            auto* holder = new QWidget(body);
            auto* rowColumn = new QVBoxLayout(holder);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(1);
            auto* line = new QHBoxLayout;
            line->setSpacing(8);
            const QFont font = BrandFonts::text(13);
            RowLabels labels;
            labels.title = textLabel(row.title, font, Palette::mist(), holder);
            // Peer text (link, display and profile names) is cut short rather than widening the panel.
            labels.valueWidth = innerWidth - QFontMetrics(font).horizontalAdvance(row.title) - 20;
            // The value gets what the title leaves, less 20 pixels: with 260 inside and a title of
            // 90, that is 150. The width is kept in labels because fillBody() cuts later values to
            // it.
            labels.value = elidedLabel(QString(), font, Palette::cream(), labels.valueWidth, holder);
            line->addWidget(labels.title);
            line->addStretch(1);
            line->addWidget(labels.value);
            rowColumn->addLayout(line);
            if (row.detail) {
                labels.detail =
                    elidedLabel(QString(), BrandFonts::text(11), Palette::sky(), innerWidth - 8, holder);
                rowColumn->addWidget(labels.detail, 0, Qt::AlignRight);
            }
            figures->addWidget(holder);
            // Stored in the order of fresh.rows, since fillBody() pairs labels and rows by index.
            rows_.push_back(labels);
        }
        break;
    }
    case PanelBody::paused: {
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        message_ = textLabel(QString(), BrandFonts::text(12), Palette::mist(), body, true);
        column->addWidget(message_);
        break;
    }
    case PanelBody::waiting: {
        auto* waiting = new QVBoxLayout(body);
        waiting->setContentsMargins(0, 0, 0, 0);
        waiting->setSpacing(8);
        message_ = textLabel(QString(), BrandFonts::text(12), Palette::mist(), body, true);
        waiting->addWidget(message_);
        auto* guide =
            new LinkButton(PanelContent::setupGuideTitle, BrandFonts::text(12, QFont::Medium), body);
        connect(guide, &LinkButton::clicked, this, [this] {
            if (model_.onClosePanel) {
                model_.onClosePanel();
            }
            if (model_.onShowSettings) {
                model_.onShowSettings(HostSection::setup);
            }
        });
        waiting->addWidget(guide, 0, Qt::AlignLeft);
        break;
    }
    }
    // replaceWidget() hands back the old layout item, which now belongs to the caller. Deleting it
    // frees the item, not the widget.
    delete column_->replaceWidget(body_, body);
    body_->hide();
    // Deletion waits for the event loop, so a handler started by a control in the old body can
    // still finish.
    body_->deleteLater();
    body_ = body;
    // A child added to a parent that is already visible stays hidden until it is shown.
    body_->show();
}

void StatusPanelView::fillBody(const PanelContent& fresh) {
    if (viewerName_ != nullptr) {
        setElidedText(viewerName_, fresh.viewerName, innerWidth);
    }
    for (std::size_t index = 0; index < rows_.size() && index < fresh.rows.size(); ++index) {
        const PanelRow& row = fresh.rows[index];
        RowLabels& labels = rows_[index];
        setLabelText(labels.title, row.title);
        setElidedText(labels.value, row.value, labels.valueWidth);
        // Both sides are tested, so a detail is written only where a label was made for it and a
        // text exists.
        if (labels.detail != nullptr && row.detail) {
            setElidedText(labels.detail, *row.detail, innerWidth - 8);
        }
    }
    if (message_ != nullptr) {
        setLabelText(message_, fresh.message);
    }
}

// Takes the member pointer by reference, so notice_ or problem_ itself follows the banner. No text
// means no banner and a null pointer.
void StatusPanelView::placeBanner(Banner*& banner, int index, const std::optional<QString>& text,
                                  bool problem) {
    if (banner != nullptr) {
        // Taken out of the column at once, because the old banner would otherwise still count in
        // the index used below.
        column_->removeWidget(banner);
        banner->hide();
        banner->deleteLater();
        banner = nullptr;
    }
    if (!text) {
        return;
    }
    // The notice comes before the problem; an absent notice leaves the problem one place higher.
    const int at = index == problemIndex && notice_ == nullptr ? noticeIndex : index;
    banner = new Banner({.text = *text, .problem = problem}, this);
    // Without a notice the column runs header 0, body 1, rule 2, so a problem inserted at 3 would
    // land below the rule; at 2 it stays above it.
    column_->insertWidget(at, banner);
    banner->show();
}

void StatusPanelView::fitHeight() {
    // The width is fixed, so the height follows the content (wrapping text included).
    column_->activate();
    const int height =
        column_->hasHeightForWidth() ? column_->heightForWidth(panelWidth) : column_->sizeHint().height();
    // The height may match by chance before it was ever fixed, so the minimum is compared too.
    // When both agree, onRebuilt is not called and the panel stays where it is.
    if (height != this->height() || minimumHeight() != height) {
        setFixedHeight(height);
        if (onRebuilt) {
            onRebuilt();
        }
    }
}

void StatusPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The pen is centred on the path. Half a pixel inwards, its one pixel line fills whole pixels
    // along the edge and is not cut off.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(card, Palette::navyRaised());
    painter.setPen(QPen(Palette::steel(), 1));
    painter.drawPath(card);
}

void StatusPanelView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Catches up on changes skipped while hidden, for a showing that was not preceded by
    // refresh().
    if (stale_) {
        refresh();
    }
}

} // namespace kestrova

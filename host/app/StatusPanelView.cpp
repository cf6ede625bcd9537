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
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

QWidget* figureRow(const PanelRow& row, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // Peer text (link, display and profile names) is cut short rather than widening the panel.
    const QFont font = BrandFonts::text(13);
    const int inner = StatusPanelView::panelWidth - 2 * StatusPanelView::padding;
    const int titleWidth = QFontMetrics(font).horizontalAdvance(row.title);
    line->addWidget(textLabel(row.title, font, Palette::mist(), holder));
    line->addStretch(1);
    line->addWidget(elidedLabel(row.value, font, Palette::cream(), inner - titleWidth - 20, holder));
    column->addLayout(line);
    if (row.detail) {
        column->addWidget(elidedLabel(*row.detail, BrandFonts::text(11), Palette::sky(), inner - 8, holder),
                          0, Qt::AlignRight);
    }
    return holder;
}

} // namespace

StatusPanelView::StatusPanelView(HostModel& model, QWidget* parent)
    : QWidget(parent), model_(model), outer_(new QVBoxLayout(this)) {
    setFixedWidth(panelWidth);
    outer_->setContentsMargins(0, 0, 0, 0);
    rebuild();
    connect(&model_, &HostModel::changed, this, [this] {
        if (rebuildQueued_) {
            return;
        }
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
            if (onRebuilt) {
                onRebuilt();
            }
        });
    });
}

void StatusPanelView::rebuild() {
    content_ = panelContent(ViewFacts::of(model_));
    QWidget* fresh = build(this);
    if (body_ != nullptr) {
        delete outer_->replaceWidget(body_, fresh);
        body_->hide();
        body_->deleteLater();
    } else {
        outer_->addWidget(fresh);
    }
    body_ = fresh;
    fresh->show();
    // The width is fixed, so the height follows the content (wrapping text included).
    outer_->activate();
    setFixedHeight(outer_->hasHeightForWidth() ? outer_->heightForWidth(panelWidth)
                                               : outer_->sizeHint().height());
}

QWidget* StatusPanelView::build(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new BrandMark(16, body));
    header->addWidget(
        textLabel(qtText(Brand::name), BrandFonts::text(15, QFont::DemiBold), Palette::paper(), body));
    header->addStretch(1);
    header->addWidget(new StatusPill(content_.pill.text, content_.pill.colour, body));
    column->addLayout(header);

    switch (content_.body) {
    case PanelBody::viewer: {
        auto* figures = new QVBoxLayout;
        figures->setSpacing(6);
        figures->addWidget(elidedLabel(content_.viewerName, BrandFonts::text(13, QFont::DemiBold),
                                       Palette::paper(), panelWidth - 2 * padding, body));
        figures->addWidget(new Rule(Qt::Horizontal, body));
        for (const auto& row : content_.rows) {
            figures->addWidget(figureRow(row, body));
        }
        column->addLayout(figures);
        break;
    }
    case PanelBody::paused:
        column->addWidget(textLabel(content_.message, BrandFonts::text(12), Palette::mist(), body, true));
        break;
    case PanelBody::waiting: {
        auto* waiting = new QVBoxLayout;
        waiting->setSpacing(8);
        waiting->addWidget(textLabel(content_.message, BrandFonts::text(12), Palette::mist(), body, true));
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
        column->addLayout(waiting);
        break;
    }
    }

    if (content_.notice) {
        column->addWidget(new Banner({.text = *content_.notice}, body));
    }
    if (content_.problem) {
        column->addWidget(new Banner({.text = *content_.problem, .problem = true}, body));
    }
    column->addWidget(new Rule(Qt::Horizontal, body));

    HostModel* model = &model_;
    const auto addSwitch = [&](const QString& title, bool on, bool enabled, std::function<void(bool)> set) {
        auto* row = new BrandSwitchRow(title, body);
        row->setOnAtOnce(on);
        row->setEnabled(enabled);
        connect(row, &BrandSwitchRow::clicked, this, std::move(set));
        column->addWidget(row);
    };
    addSwitch(PanelContent::mirrorTitle, content_.mirror, true, [model](bool on) { model->setMirror(on); });
    addSwitch(PanelContent::soundTitle, content_.playSound, content_.soundEnabled,
              [model](bool on) { model->setPlaySound(on); });
    addSwitch(PanelContent::studioTitle, content_.studio, true, [model](bool on) { model->setStudio(on); });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* streaming = new BrandButton(content_.streamingTitle, {}, body);
    connect(streaming, &BrandButton::clicked, this, [this, resumes = content_.streamingResumes] {
        if (ControllerPort* controller = model_.controller()) {
            resumes ? controller->resumeStreaming() : controller->pauseStreaming();
        }
    });
    auto* settings = new BrandButton(PanelContent::settingsTitle, {.prominent = true}, body);
    connect(settings, &BrandButton::clicked, this, [this] {
        if (model_.onClosePanel) {
            model_.onClosePanel();
        }
        if (model_.onShowSettings) {
            model_.onShowSettings(HostSection::general);
        }
    });
    buttons->addWidget(streaming, 1);
    buttons->addWidget(settings, 1);
    column->addLayout(buttons);

    auto* quit = new LinkButton(content_.quitTitle, BrandFonts::text(12), body);
    connect(quit, &LinkButton::clicked, this, [this] {
        if (onQuit) {
            onQuit();
        }
    });
    column->addWidget(quit, 0, Qt::AlignHCenter);
    return body;
}

void StatusPanelView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(card, Palette::navyRaised());
    painter.setPen(QPen(Palette::steel(), 1));
    painter.drawPath(card);
}

} // namespace kestrova

#include "host/app/SettingsView.h"

#include "core/platform/Brand.h"
#include "host/app/AboutSection.h"
#include "host/app/AdvancedSection.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandMark.h"
#include "host/app/GeneralSection.h"
#include "host/app/HostModel.h"
#include "host/app/IMacsSection.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"
#include "host/app/Rule.h"
#include "host/app/SetupSection.h"
#include "host/app/SidebarButton.h"
#include "host/app/TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrova {

namespace {

QWidget* sectionView(HostModel& model, HostSection section, QWidget* parent) {
    switch (section) {
    case HostSection::general:
        return new GeneralSection(model, parent);
    case HostSection::iMacs:
        return new IMacsSection(model, parent);
    case HostSection::setup:
        return new SetupSection(model, parent);
    case HostSection::advanced:
        return new AdvancedSection(model, parent);
    case HostSection::about:
        return new AboutSection(model, parent);
    }
    return new QWidget(parent);
}

} // namespace

SettingsView::SettingsView(HostModel& model, QWidget* parent)
    : QWidget(parent), model_(model), row_(new QHBoxLayout(this)), scroll_(new QScrollArea(this)) {
    setMinimumSize(minimumWidth, minimumHeight);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette raised = scroll_->palette();
    raised.setColor(QPalette::Window, Palette::navyRaised());
    scroll_->viewport()->setPalette(raised);
    scroll_->viewport()->setAutoFillBackground(true);
    row_->addWidget(new QWidget(this)); // the sidebar's place, filled by rebuild()
    row_->addWidget(new Rule(Qt::Vertical, this));
    row_->addWidget(scroll_, 1);
    rebuild();
    connect(&model_, &HostModel::changed, this, [this] {
        if (rebuildQueued_) {
            return;
        }
        rebuildQueued_ = true;
        QTimer::singleShot(0, this, [this] {
            rebuildQueued_ = false;
            rebuild();
        });
    });
}

void SettingsView::rebuild() {
    QWidget* sidebar = buildSidebar();
    QLayoutItem* old = row_->itemAt(0);
    QWidget* previous = old->widget();
    delete row_->replaceWidget(previous, sidebar);
    previous->hide();
    previous->deleteLater();
    sidebar->show();

    const int scrolled = scroll_->verticalScrollBar() != nullptr ? scroll_->verticalScrollBar()->value() : 0;
    QWidget* page = buildPage();
    if (QWidget* before = scroll_->takeWidget()) {
        before->hide();
        before->deleteLater();
    }
    scroll_->setWidget(page);
    page->show();
    scroll_->verticalScrollBar()->setValue(scrolled);
}

QWidget* SettingsView::buildSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(sidebarWidth);
    auto* column = new QVBoxLayout(sidebar);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 34, 10, 14);
    header->setSpacing(8);
    header->addWidget(new BrandMark(18, sidebar));
    header->addWidget(
        textLabel(qtText(Brand::name), BrandFonts::text(16, QFont::DemiBold), Palette::paper(), sidebar));
    header->addStretch(1);
    column->addLayout(header);

    for (const auto& row : sidebarRows(ViewFacts::of(model_))) {
        auto* button = new SidebarButton(row, sidebar);
        connect(button, &SidebarButton::clicked, this,
                [this, section = row.section] { model_.setSection(section); });
        column->addWidget(button);
    }
    column->addStretch(1);
    auto* footer = textLabel(qtText(Brand::company), BrandFonts::text(10), Palette::steelLight(), sidebar);
    footer->setContentsMargins(10, 10, 10, 10);
    column->addWidget(footer);
    return sidebar;
}

QWidget* SettingsView::buildPage() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    column->addWidget(textLabel(HostSections::title(model_.section()), BrandFonts::text(22, QFont::DemiBold),
                                Palette::paper(), page));
    column->addWidget(sectionView(model_, model_.section(), page));
    column->addStretch(1);
    return page;
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::navy());
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.refresh();
}

} // namespace kestrova

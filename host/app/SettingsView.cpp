/*
 * Builds the sidebar and the scrolling page once, then keeps both in step with the model. A change
 * signal leads to refresh() through a zero timer while the view is visible, or through stale_ and
 * showEvent() while it is hidden. refresh() takes one ViewFacts, updates the sidebar rows, and
 * either hands the facts to the current section or swaps in a new one. A sidebar press goes to the
 * model alone; the page follows when refresh() next reads the section.
 */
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
#include "host/app/SectionView.h"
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

// The switch has no default, so a compiler can warn when a new section is left out. The last
// return serves a value outside the enumeration.
SectionView* sectionView(HostModel& model, HostSection section, QWidget* parent) {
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
    return new GeneralSection(model, parent);
}

} // namespace

SettingsView::SettingsView(HostModel& model, QWidget* parent)
    : QWidget(parent), model_(model), scroll_(new QScrollArea(this)) {
    setMinimumSize(minimumWidth, minimumHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette raised = scroll_->palette();
    raised.setColor(QPalette::Window, Palette::navyRaised());
    // The viewport is the widget that lies behind the page, so the colour and the fill are set on
    // it.
    scroll_->viewport()->setPalette(raised);
    scroll_->viewport()->setAutoFillBackground(true);
    row->addWidget(buildSidebar());
    row->addWidget(new Rule(Qt::Vertical, this));
    row->addWidget(scroll_, 1);
    // Must come before refresh(), which finds the page through scroll_->widget(). The scroll area
    // takes ownership of the page, which buildPage() makes without a parent.
    scroll_->setWidget(buildPage());
    refresh();
    connect(&model_, &HostModel::changed, this, [this] {
        if (!isVisible()) {
            // Nothing is read or drawn for a window nobody sees; showing it catches up.
            stale_ = true;
            return;
        }
        // Several changes within one turn of the event loop end in a single refresh.
        if (updateQueued_) {
            return;
        }
        updateQueued_ = true;
        // With this as its context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the refresh, so a change raised during it can queue another.
            // Visibility is tested again because the view may have been hidden since the timer was
            // set.
            updateQueued_ = false;
            if (isVisible()) {
                refresh();
            } else {
                stale_ = true;
            }
        });
    });
}

void SettingsView::refresh() {
    stale_ = false;
    const ViewFacts facts = ViewFacts::of(model_);
    const auto rows = sidebarRows(facts);
    // Rows and buttons are matched by position, so sidebarRows() has to keep its order; the double
    // bound guards against differing lengths.
    for (std::size_t index = 0; index < rows.size() && index < sidebarButtons_.size(); ++index) {
        sidebarButtons_[index]->setRow(rows[index]);
    }
    // shownSection_ is empty until the first call, so that call always makes a section.
    if (shownSection_ == facts.section) {
        section_->present(facts);
        return;
    }
    shownSection_ = facts.section;
    QWidget* page = scroll_->widget();
    SectionView* fresh = sectionView(model_, facts.section, page);
    if (section_ != nullptr) {
        // replaceWidget() hands back the old layout item, which the caller must delete; the old
        // section itself is not deleted with it.
        delete page->layout()->replaceWidget(section_, fresh);
        section_->hide();
        // Deferred, so a call still running inside the old section can finish before it goes.
        section_->deleteLater();
    } else {
        auto* column = static_cast<QVBoxLayout*>(page->layout());
        // Index 1 lies between the heading at 0 and the closing stretch. Later sections inherit
        // this place through replaceWidget(). The cast holds because buildPage() gives the page a
        // QVBoxLayout.
        column->insertWidget(1, fresh);
    }
    section_ = fresh;
    // A child added to a parent already on screen stays hidden until it is shown.
    section_->show();
    setLabelText(title_, HostSections::title(facts.section));
    // Another section opens at its top, not at the offset the previous one was scrolled to.
    scroll_->verticalScrollBar()->setValue(0);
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
        sidebarButtons_.push_back(button);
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
    title_ = textLabel(QString(), BrandFonts::text(22, QFont::DemiBold), Palette::paper(), page);
    column->addWidget(title_);
    column->addStretch(1);
    return page;
}

void SettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::navy());
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Missed changes are shown first, from the model as it stands. The view already counts as
    // visible here, so a change raised by the model's own refresh below takes the queued path.
    if (stale_) {
        refresh();
    }
    // The system facts may have changed while the window was away.
    model_.refresh();
}

} // namespace kestrova

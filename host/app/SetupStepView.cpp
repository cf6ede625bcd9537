/*
 * Draws one step of the setup guide: a painted badge on the left, and the title, notes and
 * optional button in a column beside it. Everything is set in the constructor and there is no way
 * to update it, so a changed step needs a new view. A press reaches the owner through the onAction
 * callback.
 */
#include "host/app/SetupStepView.h"

#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/Card.h"
#include "host/app/Note.h"
#include "host/app/Palette.h"
#include "host/app/TextLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrova {

namespace {

// The step's number on a steel circle, or a tick on a green one once the step is done.
class StepBadge final : public QWidget {
public:
    StepBadge(int number, bool done, QWidget* parent) : QWidget(parent), number_(number), done_(done) {
        setFixedSize(SetupStepView::badgeSize, SetupStepView::badgeSize);
        // The badge is painted, not made of text, so a screen reader learns its state from this
        // name alone.
        setAccessibleName(done ? QStringLiteral("Done") : QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // No pen for the disc, or an outline would be drawn around it.
        painter.setPen(Qt::NoPen);
        painter.setBrush(done_ ? Palette::good() : Palette::steel());
        painter.drawEllipse(QRectF(rect()));
        if (done_) {
            // A 12-pixel bold tick.
            QPen pen(Palette::paper(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            QPainterPath tick;
            // These points are fixed for the 28-pixel badge and do not scale with badgeSize. They
            // span 10 pixels, from 9 to 19, and the round 2.2-pixel pen brings that to about 12.
            tick.moveTo(9, 14.5);
            tick.lineTo(12.5, 18);
            tick.lineTo(19, 10.5);
            painter.drawPath(tick);
        } else {
            painter.setPen(Palette::paper());
            painter.setFont(BrandFonts::text(13, QFont::DemiBold));
            painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
        }
    }

private:
    int number_;
    bool done_;
};

} // namespace

SetupStepView::SetupStepView(const SetupStep& step, std::function<void(SetupAction)> onAction,
                             QWidget* parent)
    : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(14);
    // Aligned to the top, so the badge stays beside the title when the notes wrap over several
    // lines.
    row->addWidget(new StepBadge(step.number, step.done, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    column->addWidget(textLabel(step.title, BrandFonts::text(14, QFont::DemiBold), Palette::paper(), this));
    for (const auto& text : step.notes) {
        column->addWidget(new Note(text, this));
    }
    if (step.button) {
        // button_ stays null for a step without a button, so callers of button() must check it.
        button_ = new BrandButton(step.button->title, {}, this);
        button_->setFixedWidth(step.button->width);
        button_->setEnabled(step.button->enabled);
        connect(button_, &BrandButton::clicked, this,
                [onAction = std::move(onAction), action = step.button->action] { onAction(action); });
        column->addWidget(button_, 0, Qt::AlignLeft);
    }
    row->addLayout(column, 1);
}

void SetupStepView::paintEvent(QPaintEvent*) {
    Card::paintPlate(*this);
}

} // namespace kestrova

/*
 * Lays out real widgets on a sheet, renders it at double scale and compares single pixels with
 * palette colours. Each test fills a column or row, draws it with renderAt2x(), passes the image
 * to keep() under a name of its own and then samples it. Sample points come from widget geometry
 * in the sheet's coordinates, not in image pixels, and are worked out after the rendering. Where a
 * control moves over time, the test waits for it to settle before drawing.
 */
#include "host/app/Banner.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandMark.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/Palette.h"
#include "host/app/StatusPill.h"
#include "tests/host/app/RenderedSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::keep;
using test::pixelAt;
using test::renderAt2x;

// Each control in each of its states, drawn on the status panel's background and kept for looking at;
// a few pixels that must carry a palette colour are checked.

TEST(ControlsRender, ButtonsInEveryStyleAndState) {
    // Lives on the stack and is the parent of the layout and the buttons, which are therefore
    // deleted with it and need no delete of their own.
    QWidget sheet;
    sheet.setFixedWidth(260);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    struct Entry {
        const char* title;
        BrandButtonStyle style;
        bool pressed;
    };
    // The checks below pick entries by index, so a row inserted in the middle would shift them
    // onto other buttons.
    const Entry entries[] = {
        {"Plain", {}, false},
        {"Plain, pressed", {}, true},
        {"Prominent", {.prominent = true}, false},
        {"Prominent, pressed", {.prominent = true}, true},
        {"Destructive", {.destructive = true}, false},
        {"Destructive, pressed", {.destructive = true}, true},
        {"Prominent and destructive", {.prominent = true, .destructive = true}, false},
        {"Plain, disabled", {}, false},
        {"Prominent, disabled", {.prominent = true}, false},
    };
    std::vector<BrandButton*> buttons;
    for (const auto& entry : entries) {
        auto* button = new BrandButton(QString::fromUtf8(entry.title), entry.style, &sheet);
        // Shows the pressed look without a click, so no release follows that would undo it before
        // the drawing.
        button->setDown(entry.pressed);
        // Entry has no field for this: a title that ends in "disabled" is what disables the
        // button, so rewording a title can change its state.
        button->setEnabled(!QString::fromUtf8(entry.title).endsWith(QStringLiteral("disabled")));
        column->addWidget(button);
        buttons.push_back(button);
    }
    const QImage image = renderAt2x(sheet, Palette::navyRaised());
    keep(image, QStringLiteral("buttons"));

    const auto inside = [&](int index) {
        // Five units in from the left edge at mid height, which is past the border: a button whose
        // left edge is at 12 is sampled at x 17.
        const QRect area = buttons[static_cast<std::size_t>(index)]->geometry();
        return pixelAt(image, QPointF(area.left() + 5, area.center().y()));
    };
    const auto edge = [&](int index) {
        const QRect area = buttons[static_cast<std::size_t>(index)]->geometry();
        // At double scale 0.25 of a unit is half a pixel, so the sample falls in the topmost pixel
        // row, where the border is.
        return pixelAt(image, QPointF(area.center().x(), area.top() + 0.25));
    };
    EXPECT_EQ(inside(0).rgb(), Palette::navyRaised().rgb()) << "a plain button is not filled";
    EXPECT_EQ(inside(2).rgb(), Palette::action().rgb());
    // Entry 6 is both prominent and destructive, and its fill is still the action colour.
    EXPECT_EQ(inside(6).rgb(), Palette::action().rgb());
    EXPECT_EQ(edge(0).rgb(), Palette::steelLight().rgb());
    EXPECT_EQ(edge(4).rgb(), Palette::problem().rgb());
    EXPECT_NE(inside(3).rgb(), Palette::action().rgb()) << "pressed, the fill lets the background through";
}

TEST(ControlsRender, SwitchesOffOnAndFocused) {
    QWidget sheet;
    sheet.setFixedWidth(260);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* off = new BrandSwitchRow(QStringLiteral("Mirror the main display"), &sheet);
    auto* on = new BrandSwitchRow(QStringLiteral("Play sound on the iMac"), &sheet);
    auto* focused = new BrandSwitchRow(QStringLiteral("Studio picture"), &sheet);
    auto* disabledOff = new BrandSwitchRow(QStringLiteral("Check for updates automatically"), &sheet);
    auto* disabledOn = new BrandSwitchRow(QStringLiteral("Open at login"), &sheet);
    column->addWidget(off);
    column->addWidget(on);
    column->addWidget(focused);
    column->addWidget(disabledOff);
    column->addWidget(disabledOn);
    disabledOff->setEnabled(false);
    disabledOn->setOn(true);
    disabledOn->setEnabled(false);
    on->setOn(true);
    focused->setOn(true);
    sheet.show();
    focused->control()->setFocus();
    // The knob takes time to reach its end. The wait keeps events running for up to 5 seconds;
    // drawn earlier, the knob could be caught midway and the pixel checks would miss it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return on->control()->knobProgress() == 1.0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focused->control()->knobProgress() == 1.0; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return disabledOn->control()->knobProgress() == 1.0; }, 5000));
    const QImage image = renderAt2x(sheet, Palette::navyRaised());
    keep(image, QStringLiteral("switches"));

    const auto at = [&](BrandSwitchRow* row, double x, double y) {
        // The switch's corner is mapped into the sheet, so x and y below count from the switch
        // itself, wherever its row has placed it.
        const QPoint origin = row->control()->mapTo(&sheet, QPoint(0, 0));
        return pixelAt(image, QPointF(origin.x() + x, origin.y() + y));
    };
    EXPECT_EQ(at(on, 6, 10).rgb(), Palette::steelLight().rgb()) << "on: the track shows left of the knob";
    EXPECT_EQ(at(on, 26, 10).rgb(), Palette::paper().rgb()) << "on: the knob is at the trailing end";
    EXPECT_EQ(at(off, 10, 10).rgb(), Palette::paper().rgb()) << "off: the knob is at the leading end";
    // Where a switch that is on would show its track or knob, one that is off must not show the
    // colour of the filled track.
    EXPECT_NE(at(off, 28, 10).rgb(), Palette::steelLight().rgb());
    // The gap runs from the label's right edge, x plus width, to the switch's left edge.
    EXPECT_GE(off->control()->x() - (off->label()->x() + off->label()->width()), 12);
}

TEST(ControlsRender, BannersWithAndWithoutAction) {
    QWidget sheet;
    sheet.setFixedWidth(300);
    auto* column = new QVBoxLayout(&sheet);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    auto* info = new Banner(
        {.text = QStringLiteral("Connect the iMac with a cable and open Kestrova Viewer on it.")}, &sheet);
    auto* problem =
        new Banner({.text = QStringLiteral("Screen capture is not available. Check that the desktop "
                                           "runs on X11, then start Kestrova again."),
                    .problem = true,
                    .actionTitle = QStringLiteral("Open settings"),
                    .action = [] {}},
                   &sheet);
    column->addWidget(info);
    column->addWidget(problem);
    const QImage image = renderAt2x(sheet, Palette::navyRaised());
    keep(image, QStringLiteral("banners"));

    const QRect problemArea = problem->geometry();
    const QColor expectedFill = Palette::withOpacity(Palette::problem(), 0.18);
    const QColor fill = pixelAt(image, QPointF(problemArea.right() - 4, problemArea.bottom() - 3));
    // 18 % of the problem colour over the panel's navy.
    const auto over = [](double top, double bottom) {
        // Blends one channel, given from 0 to 1, into 0 to 255: a top of 1 over a bottom of 0
        // gives 0.18 * 255 = 45.9, so 46. QColor's redF() does not include the alpha, so the
        // opacity is applied only here.
        return static_cast<int>(std::lround(top * 0.18 * 255 + bottom * 0.82 * 255));
    };
    // The tolerance of 2 leaves room for rounding when the fill is blended in whole colour steps.
    EXPECT_NEAR(fill.red(), over(expectedFill.redF(), Palette::navyRaised().redF()), 2);
    EXPECT_NEAR(fill.green(), over(expectedFill.greenF(), Palette::navyRaised().greenF()), 2);
    EXPECT_GT(problem->height(), info->height()) << "the problem banner wraps and carries a button";
}

TEST(ControlsRender, PillsInEachSignalColour) {
    QWidget sheet;
    auto* row = new QHBoxLayout(&sheet);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    struct Entry {
        const char* text;
        QColor colour;
    };
    const Entry entries[] = {{"Streaming", Palette::good()},
                             {"Paused", Palette::caution()},
                             {"Waiting", Palette::steelLight()},
                             {"Problem", Palette::problem()}};
    // Filled in the order of the entries, so one index finds both a pill and the colour it must
    // show.
    std::vector<StatusPill*> pills;
    for (const auto& entry : entries) {
        auto* pill = new StatusPill(QString::fromUtf8(entry.text), entry.colour, &sheet);
        row->addWidget(pill);
        pills.push_back(pill);
    }
    const QImage image = renderAt2x(sheet, Palette::navyRaised());
    keep(image, QStringLiteral("pills"));
    for (std::size_t i = 0; i < pills.size(); ++i) {
        SCOPED_TRACE(entries[i].text);
        const QRect area = pills[i]->geometry();
        // Aims at the dot, 9 + 3.5 = 12.5 units in from the pill's left edge and at half its
        // height.
        const QColor dot = pixelAt(image, QPointF(area.left() + 9 + 3.5, area.top() + area.height() / 2.0));
        EXPECT_EQ(dot.rgb(), entries[i].colour.rgb());
    }
}

TEST(ControlsRender, MarksAtTwoHeightsAndTheFallback) {
    QWidget sheet;
    auto* row = new QHBoxLayout(&sheet);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(16);
    row->addWidget(new BrandMark(16, &sheet));
    row->addWidget(new BrandMark(48, &sheet));
    // This path stands for a mark that cannot be loaded, so that the fallback appears on the kept
    // sheet too.
    row->addWidget(new BrandMark(48, QStringLiteral(":/nowhere/mark.svg"), &sheet));
    const QImage image = renderAt2x(sheet, Palette::navy());
    keep(image, QStringLiteral("marks"));
    bool skyFound = false;
    for (int y = 0; y < image.height() && !skyFound; ++y) {
        // Both loops test skyFound, so the first match ends the whole search. The colour must
        // match exactly; a smoothed edge pixel, which is a blend with the navy, does not count.
        for (int x = 0; x < image.width() && !skyFound; ++x) {
            skyFound = image.pixelColor(x, y).rgb() == Palette::sky().rgb();
        }
    }
    EXPECT_TRUE(skyFound) << "the mark is drawn in sky";
}

} // namespace
} // namespace kestrova

/*
 * Tests the host's controls in two ways: look values worked out from a state are compared with
 * palette colours, and live widgets are driven with simulated clicks and keys. The look tests call
 * the style and look types directly, so they need no widget. The switch tests mostly go through
 * BrandSwitchRow, count its signals with QSignalSpy and wait for the knob to arrive. Colours are
 * compared through rgba(), because QColor's own equality also compares how a colour was specified.
 */
#include "host/app/Banner.h"
#include "host/app/BrandButton.h"
#include "host/app/BrandFonts.h"
#include "host/app/BrandMark.h"
#include "host/app/BrandSwitch.h"
#include "host/app/BrandSwitchRow.h"
#include "host/app/ControlLooks.h"
#include "host/app/Palette.h"
#include "host/app/StatusPill.h"
#include "host/app/SwitchLook.h"

#include <QAccessible>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

QColor faded(const QColor& colour, double opacity) {
    return Palette::withOpacity(colour, opacity);
}

// Prominence decides the fill and the outline; destructiveness decides the label, and the outline
// too when the button is not prominent. The state then fades the result: to 75 % when pressed, to
// 40 % when disabled.
TEST(BrandButtonStyle, LooksFollowProminenceThenDestructiveness) {
    struct Case {
        const char* name;
        BrandButtonStyle style;
        bool pressed = false;
        bool enabled = true;
        QColor label;
        QColor fill = QColor(Qt::transparent);
        QColor outline;
    };
    const Case cases[] = {
        {.name = "plain", .style = {}, .label = Palette::paper(), .outline = Palette::steelLight()},
        {.name = "prominent",
         .style = {.prominent = true},
         .label = Palette::paper(),
         .fill = Palette::action(),
         .outline = Palette::action()},
        {.name = "destructive",
         .style = {.destructive = true},
         .label = Palette::problem(),
         .outline = Palette::problem()},
        {.name = "prominent and destructive: action fill and outline, problem label",
         .style = {.prominent = true, .destructive = true},
         .label = Palette::problem(),
         .fill = Palette::action(),
         .outline = Palette::action()},
        {.name = "pressed plain is at 75 %",
         .style = {},
         .pressed = true,
         .label = faded(Palette::paper(), 0.75),
         .outline = faded(Palette::steelLight(), 0.75)},
        {.name = "pressed prominent is at 75 %",
         .style = {.prominent = true},
         .pressed = true,
         .label = faded(Palette::paper(), 0.75),
         .fill = faded(Palette::action(), 0.75),
         .outline = faded(Palette::action(), 0.75)},
        {.name = "disabled destructive is at 40 %",
         .style = {.destructive = true},
         .enabled = false,
         .label = faded(Palette::problem(), 0.4),
         .outline = faded(Palette::problem(), 0.4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = c.style.look(c.pressed, c.enabled);
        EXPECT_EQ(look.label.rgba(), c.label.rgba());
        EXPECT_EQ(look.fill.alpha(), c.fill.alpha());
        // Under an expected alpha of 0 the red, green and blue values can't be seen, so they are
        // compared just for a visible fill.
        if (c.fill.alpha() != 0) {
            EXPECT_EQ(look.fill.rgba(), c.fill.rgba());
        }
        EXPECT_EQ(look.outline.rgba(), c.outline.rgba());
    }
}

// The knob is a 16 by 16 square that starts 2 in from the leading edge and travels 14, from x = 2
// to x = 16. Right to left swaps the two ends, while the track colour stays with the on or off
// state.
TEST(SwitchLook, KnobAndTrackFollowTheState) {
    struct Case {
        const char* name;
        double progress;
        bool rightToLeft;
        QColor track;
        double knobX;
    };
    const Case cases[] = {
        {"off: steel at 60 %, knob leading", 0, false, faded(Palette::steel(), 0.6), 2},
        {"on: light steel, knob trailing", 1, false, Palette::steelLight(), 16},
        {"off right to left: knob at the right", 0, true, faded(Palette::steel(), 0.6), 16},
        {"on right to left: knob at the left", 1, true, Palette::steelLight(), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto look = SwitchLook::at(c.progress, c.rightToLeft);
        EXPECT_EQ(look.track.rgba(), c.track.rgba());
        EXPECT_EQ(look.knob.rgba(), Palette::paper().rgba());
        EXPECT_EQ(look.knobRect, QRectF(c.knobX, 2, 16, 16));
    }
    // Halfway through the slide x is 2 + 0.5 * (16 - 2) = 9, so the position is interpolated.
    const auto halfway = SwitchLook::at(0.5, false);
    EXPECT_DOUBLE_EQ(halfway.knobRect.x(), 9);
    // The third argument is the enabled state; false fades track and knob alike to 40 %. Leaving
    // it out, as above, gives the enabled look.
    const auto disabled = SwitchLook::at(1, false, false);
    EXPECT_EQ(disabled.track.rgba(), faded(Palette::steelLight(), 0.4).rgba());
    EXPECT_EQ(disabled.knob.rgba(), faded(Palette::paper(), 0.4).rgba());
}

TEST(ControlLooks, BannerAndPillColours) {
    const auto problem = BannerLook::of(true);
    EXPECT_EQ(problem.icon, Icon::warning);
    EXPECT_EQ(problem.iconColour.rgba(), Palette::problem().rgba());
    EXPECT_EQ(problem.fill.rgba(), faded(Palette::problem(), 0.18).rgba());
    EXPECT_EQ(problem.outline.rgba(), faded(Palette::problem(), 0.6).rgba());
    const auto info = BannerLook::of(false);
    EXPECT_EQ(info.icon, Icon::info);
    EXPECT_EQ(info.iconColour.rgba(), Palette::sky().rgba());
    EXPECT_EQ(info.fill.rgba(), faded(Palette::steel(), 0.18).rgba());
    EXPECT_EQ(info.outline.rgba(), faded(Palette::steel(), 0.6).rgba());

    const auto pill = PillLook::of(Palette::good());
    EXPECT_EQ(pill.dot.rgba(), Palette::good().rgba());
    // Alpha runs from 0 to 255, so 56 is about 22 % and 140 about 55 %. The text is cream and does
    // not take the status colour given to the dot.
    EXPECT_EQ(pill.fill.alpha(), 56);
    EXPECT_EQ(pill.outline.alpha(), 140);
    EXPECT_EQ(pill.text.rgba(), Palette::cream().rgba());
}

// Follows one switch through a click on the label, a click on the control and a press of Space.
// The state changes at once while the knob catches up later, so isOn() and knobProgress() are
// checked separately.
TEST(BrandSwitch, OnlyTheSwitchTakesTapsAndItsKnobSlides) {
    BrandSwitchRow row(QStringLiteral("Play sound on the iMac"));
    row.resize(300, 24);
    row.show();
    QSignalSpy clicks(&row, &BrandSwitchRow::clicked);

    QTest::mouseClick(row.label(), Qt::LeftButton);
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(clicks.count(), 0);

    QTest::mouseClick(row.control(), Qt::LeftButton);
    EXPECT_TRUE(row.isOn());
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_TRUE(clicks.at(0).at(0).toBool());
    // The knob is on its way, not yet there; it arrives.
    EXPECT_LT(row.control()->knobProgress(), 1.0);
    // qWaitFor keeps the event loop running, without which the animation would not advance, and
    // returns as soon as the condition holds; the 5000 ms are an upper bound. The exact comparison
    // needs the slide to end on precisely 1.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.control()->knobProgress() == 1.0; }, 5000));

    QTest::keyClick(row.control(), Qt::Key_Space);
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return row.control()->knobProgress() == 0.0; }, 5000));
}

TEST(BrandSwitch, ADisabledSwitchIgnoresTapsAndKeys) {
    BrandSwitchRow row(QStringLiteral("Check for updates automatically"));
    row.show();
    row.setEnabled(false);
    QSignalSpy clicks(&row, &BrandSwitchRow::clicked);
    QTest::mouseClick(row.control(), Qt::LeftButton);
    QTest::keyClick(row.control(), Qt::Key_Space);
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(clicks.count(), 0);
}

// Code that copies a state into the switch can call setOn without the change coming back as if the
// user had made it. The clicked signal is kept for taps, keys and the like.
TEST(BrandSwitch, SettingItFromTheProgramEmitsNothing) {
    BrandSwitch control;
    QSignalSpy clicks(&control, &BrandSwitch::clicked);
    control.setOn(true);
    EXPECT_TRUE(control.isOn());
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return control.knobProgress() == 1.0; }, 5000));
}

// The row's text becomes the control's accessible name, so a screen reader meets one button with
// no parts inside it, and on or off is its value.
TEST(BrandSwitch, ScreenReadersHearOneButtonWithItsValue) {
    BrandSwitchRow row(QStringLiteral("Studio picture"));
    row.show();
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row.control());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Button);
    EXPECT_EQ(element->childCount(), 0);
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Studio picture"));
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("Off"));
    row.setOn(true);
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("On"));

    QAccessibleActionInterface* actions = element->actionInterface();
    ASSERT_NE(actions, nullptr);
    // The switch is on at this point, so the press action turns it off, just as a click would.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(row.isOn());
    EXPECT_EQ(element->text(QAccessible::Value), QStringLiteral("Off"));
}

TEST(Banner, ShowsItsButtonOnlyWithBothTitleAndAction) {
    // The counter runs on across the cases, so a click is measured against the value just before
    // it.
    int calls = 0;
    struct Case {
        const char* name;
        std::optional<QString> title;
        bool withAction;
        bool button;
    };
    const Case cases[] = {
        {"title and action", QStringLiteral("Open settings"), true, true},
        {"title without action", QStringLiteral("Open settings"), false, false},
        {"action without title", std::nullopt, true, false},
        {"neither", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Banner banner({.text = QStringLiteral("Message"),
                       .problem = false,
                       .actionTitle = c.title,
                       .action = c.withAction ? std::function<void()>([&calls] { ++calls; }) : nullptr});
        EXPECT_EQ(banner.actionButton() != nullptr, c.button);
        EXPECT_EQ(banner.findChildren<BrandButton*>().size(), c.button ? 1 : 0);
        if (banner.actionButton() != nullptr) {
            banner.show();
            const int before = calls;
            QTest::mouseClick(banner.actionButton(), Qt::LeftButton);
            EXPECT_EQ(calls, before + 1);
        }
    }
}

TEST(Banner, ShowsPeerTextLiterally) {
    // QLabel's default AutoText format would take this string for rich text and show a bold x;
    // plain text shows the tags as typed.
    Banner banner({.text = QStringLiteral("<b>x</b>"), .problem = true});
    const auto labels = banner.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels.front()->text(), QStringLiteral("<b>x</b>"));
}

TEST(BrandButton, TheWholeShapeTakesClicks) {
    BrandButton button(QStringLiteral("Quit"));
    button.resize(200, 30);
    button.show();
    QSignalSpy clicks(&button, &BrandButton::clicked);
    // Both points lie near the edges of the 200 by 30 button, one at the left and one towards the
    // bottom right, so a click area as small as the text would miss them.
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(4, 15));
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(195, 26));
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(button.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(button.font().pixelSize(), 13);
    EXPECT_EQ(button.font().weight(), QFont::Medium);
}

TEST(BrandMark, KeepsItsShapeAndFallsBackToTheDisplayIcon) {
    BrandMark mark(16);
    EXPECT_FALSE(mark.showsFallback());
    EXPECT_EQ(mark.height(), 16);
    EXPECT_EQ(mark.width(), 22); // the mark is 22 wide for 16 high

    // The width follows the height at 22 to 16: 32 * 22 / 16 = 44.
    BrandMark tall(32);
    EXPECT_EQ(tall.width(), 44);

    // When the picture can't be loaded the requested height of 32 is dropped too, and the fallback
    // measures 18 by 16.
    BrandMark missing(32, QStringLiteral(":/nowhere/mark.svg"));
    EXPECT_TRUE(missing.showsFallback());
    EXPECT_EQ(missing.size(), QSize(18, 16));
}

TEST(Icons, AreDrawnAtThePaintersOwnScale) {
    QImage plain(10, 10, QImage::Format_ARGB32_Premultiplied);
    QPainter onPlain(&plain);
    EXPECT_EQ(Icons::pixelScale(onPlain), 1.0);
    QImage doubled(20, 20, QImage::Format_ARGB32_Premultiplied);
    doubled.setDevicePixelRatio(2);
    QPainter onDoubled(&doubled);
    EXPECT_EQ(Icons::pixelScale(onDoubled), 2.0);

    // 14 logical pixels at a scale of 2 give 28 device pixels, and the pixmap carries the ratio so
    // that it still draws at 14 by 14.
    const QPixmap icon = Icons::tinted(Icon::info, Palette::sky(), QSizeF(14, 14), 2);
    EXPECT_EQ(icon.size(), QSize(28, 28));
    EXPECT_EQ(icon.devicePixelRatio(), 2.0);
    EXPECT_TRUE(Icons::tinted(QStringLiteral(":/nowhere.svg"), Palette::sky(), QSizeF(14, 14), 2).isNull());
}

TEST(BrandFonts, SizesAreInPixels) {
    // QFont's pixelSize() returns -1 for a font sized in points, so these checks also show which
    // unit was used.
    const QFont font = BrandFonts::text(12, QFont::DemiBold);
    EXPECT_EQ(font.pixelSize(), 12);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_EQ(BrandFonts::monospacedDigits(20, QFont::Medium).pixelSize(), 20);
}

} // namespace
} // namespace kestrova

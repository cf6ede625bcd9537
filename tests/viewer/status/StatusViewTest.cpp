/*
 * Drives real StatusView and StatsOverlay widgets and checks what they show. The fixture feeds a
 * LocalLinks from a fake sysfs folder, an address list and a virtual clock; a test changes those,
 * makes the view refresh or take new content, then looks up child widgets by object name. Pages
 * are also rendered to images, of which a few pixels are checked and the rest can be saved.
 * Widgets need a QApplication to exist before the tests run.
 */
#include "viewer/status/StatusView.h"

#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/VirtualClock.h"
#include "viewer/status/Chip.h"
#include "viewer/status/CodeBox.h"
#include "viewer/status/StatsOverlay.h"
#include "viewer/status/WrappedText.h"

#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <cstdlib>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Reason = Goodbye::Reason;
using Address = InterfaceFacts::Address;

// Renders a widget as a screen of device pixel ratio 2 would show it.
QImage render(QWidget& widget) {
    // Twice the logical size in pixels: a 1280 by 800 view gives an image of 2560 by 1600.
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    // Has to be set before rendering, or the widget would be drawn at single size into the top
    // left quarter.
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialized pixels, so whatever the widget leaves unpainted must be
    // cleared first.
    image.fill(Qt::transparent);
    widget.render(&image);
    return image;
}

// Writes the image into the folder named by KESTROVA_STATUS_SHOTS, when set, for a person to look at.
void keep(const QImage& image, const char* name) {
    const char* folder = std::getenv("KESTROVA_STATUS_SHOTS");
    if (folder != nullptr) {
        // The result is not checked here, because a folder that could not be made shows up as a
        // failed save below.
        QDir().mkpath(QString::fromUtf8(folder));
        // A failed assertion marks the test as failed but returns only from this function, so the
        // caller goes on.
        ASSERT_TRUE(image.save(QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name) +
                               QStringLiteral(".png")));
    }
}

// Starts with a wired, a wireless and a Thunderbolt interface. Only the first two have an address
// and the third has no carrier, so the view begins with the chips "Ethernet ready" and "Wi-Fi
// ready".
class StatusViewTest : public ::testing::Test {
protected:
    // The lambda hands out the list as it is at each call, so a test changes the network by
    // editing addresses_. The interfaces are added after links_ is built, so the tests rely on
    // them being read later.
    StatusViewTest() : links_(InterfaceFacts(sysfs_.net()), [this] { return addresses_; }) {
        sysfs_.add("eth0", 1, 2).device("eth0", "e1000e");
        sysfs_.add("wlan0", 1, 3).folder("wlan0", "wireless");
        sysfs_.add("thunderbolt0", 1, 4)
            .device("thunderbolt0", "thunderbolt-net")
            .write("thunderbolt0", "carrier", "0");
    }

    std::unique_ptr<StatusView> page() {
        // The view is returned without being shown, and isVisible() is false for its children
        // until a test calls show(). The build number 42 is the one the footer is checked for.
        auto view = std::make_unique<StatusView>(links_, clock_, 42);
        view->resize(1280, 800);
        return view;
    }

    template <typename Widget = QLabel>
    static Widget* part(const StatusView& view, const char* name) {
        // Both type and name must match. EXPECT is used because ASSERT works only in functions
        // that return void.
        auto* found = view.findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static std::vector<std::string> chipTexts(const StatusView& view) {
        std::vector<std::string> texts;
        for (const Chip* chip : view.chips()) {
            texts.push_back(chip->text().toStdString());
        }
        return texts;
    }

    test::FakeSysfs sysfs_;
    // The order matters to the tests: erasing the first entry takes Ethernet away, pop_back takes
    // Wi-Fi away.
    std::vector<Address> addresses_{{"eth0", true, "10.0.0.2", true, true, false},
                                    {"wlan0", true, "192.168.1.20", true, true, false}};
    VirtualClock clock_{1000};
    // Declared last, because members are built in this order and destroyed in reverse: links_ must
    // not outlive the fakes it reads.
    LocalLinks links_;
};

// The rows are filled by position, so reordering these flags would silently change what they
// expect.
struct PartsCase {
    const char* name;
    StatusContent content;
    bool message;
    bool code;
    bool chips;
    bool detail;
};

TEST_F(StatusViewTest, EachContentShowsItsParts) {
    const PartsCase cases[] = {
        {"searching", ClientState::searching(), true, false, true, false},
        {"connecting without a link", ClientState::connecting("Studio", std::nullopt), false, false, true,
         false},
        {"pairing", ClientState::pairing("Studio"), true, false, false, false},
        {"streaming", ClientState::streaming("Studio", std::nullopt), false, false, false, false},
        {"stopped", ClientState::stopped("Studio", Reason::other), false, false, true, false},
        {"paused", ClientState::stopped("Studio", Reason::paused), true, false, false, false},
        {"lost", ClientState::lost("Studio", "x"), true, false, true, true},
        {"code", StatusContent::Code{"605172", "Studio"}, true, true, false, false},
        {"update failed", StatusContent::UpdateFailed{"No permission"}, true, false, true, false},
        {"updating", StatusContent::Updating{}, true, false, false, false},
    };
    // One view goes through all rows, so a part left over from the row before is caught: the code
    // box must be gone again when "update failed" follows "code".
    const auto view = page();
    view->show();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        view->show(row.content);
        // The wording is pinned by the StatusPage tests; here it only has to reach the widgets.
        const StatusPage expected = StatusPage::of(row.content);
        EXPECT_EQ(part(*view, "title")->text(), expected.title);
        EXPECT_EQ(part<WrappedText>(*view, "message")->text(), expected.message);
        EXPECT_EQ(part<WrappedText>(*view, "message")->isVisible(), row.message);
        EXPECT_EQ(part<CodeBox>(*view, "codeBox")->isVisible(), row.code);
        EXPECT_EQ(part<QWidget>(*view, "chips")->isVisible(), row.chips);
        EXPECT_EQ(part(*view, "detail")->isVisible(), row.detail);
        // Thunderbolt has no carrier in this test, so no content may bring up the hint.
        EXPECT_FALSE(part<WrappedText>(*view, "linkHint")->isVisible());
        EXPECT_TRUE(part(*view, "title")->isVisible());
        if (row.code) {
            EXPECT_EQ(part<CodeBox>(*view, "codeBox")->code().toStdString(), "605 172");
        }
    }
    EXPECT_EQ(part(*view, "footer")->text().toStdString(), "Kestrova Viewer \u00B7 build 42");
}

TEST_F(StatusViewTest, PeerTextIsShownAsPlainText) {
    const auto view = page();
    view->apply(ClientState::refused("<b>Studio</b>", "<img src=x>"));
    // The search covers all QLabel descendants, so a label added later is checked too. QLabel's
    // default format guesses whether a text is markup, and would render the tags in a peer's name.
    for (const auto* label : view->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
        }
    }
    EXPECT_EQ(part<WrappedText>(*view, "message")->text().toStdString(), "<img src=x>");
}

TEST_F(StatusViewTest, ChipsAreRebuiltOnlyWhenTheirTextsChange) {
    const auto view = page();
    view->show();
    ASSERT_EQ(chipTexts(*view), (std::vector<std::string>{"Ethernet ready", "Wi-Fi ready"}));
    // A QPointer turns null when its object is destroyed, which tells a kept chip from a rebuilt
    // one. A plain pointer could not, as a new chip may get the same address.
    const QPointer<const Chip> first = view->chips().front();

    view->refreshLinks();
    view->show(ClientState::connecting("Studio", "Ethernet"));
    EXPECT_EQ(view->chips().front(), first.data());

    addresses_.erase(addresses_.begin());
    view->refreshLinks();
    // Checked without running the event loop, so the old chip has to be destroyed during the
    // refresh itself.
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(chipTexts(*view), std::vector<std::string>{"Wi-Fi ready"});

    addresses_.clear();
    view->refreshLinks();
    EXPECT_EQ(chipTexts(*view), std::vector<std::string>{"No network connection"});
}

TEST_F(StatusViewTest, LinksAreRefreshedOnlyWhileThePageIsVisible) {
    const auto view = page();
    // Refreshing is already on before the first show; it is hiding that stops it.
    EXPECT_TRUE(view->isRefreshingLinks());
    view->show();
    view->hide();
    EXPECT_FALSE(view->isRefreshingLinks());

    addresses_.pop_back();
    // Wi-Fi has lost its address, yet the hidden view still has the old chips. Showing it must
    // read the links at once, since no event loop runs in between.
    EXPECT_EQ(chipTexts(*view), (std::vector<std::string>{"Ethernet ready", "Wi-Fi ready"}));
    view->show();
    EXPECT_TRUE(view->isRefreshingLinks());
    EXPECT_EQ(chipTexts(*view), std::vector<std::string>{"Ethernet ready"});
}

TEST_F(StatusViewTest, TheHintAppearsWithItsChipAfterSixSeconds) {
    const auto view = page();
    view->show();
    // Thunderbolt now has a carrier but still no address, the state that the hint is about.
    sysfs_.write("thunderbolt0", "carrier", "1");
    // This refresh is the first to see the carrier, at clock 1000, and starts the wait. At 1005
    // the hint is still hidden; at 1006 it must show, so the limit itself counts.
    view->refreshLinks();
    clock_.advance(5);
    view->refreshLinks();
    EXPECT_FALSE(part<WrappedText>(*view, "linkHint")->isVisible());
    clock_.advance(1);
    view->refreshLinks();
    EXPECT_TRUE(part<WrappedText>(*view, "linkHint")->isVisible());
    EXPECT_EQ(chipTexts(*view).front(), "Thunderbolt Bridge off");
    for (const Chip* chip : view->chips()) {
        // A child added to a visible parent stays hidden until it is shown, so chips rebuilt on a
        // visible page need showing and sizing of their own.
        EXPECT_TRUE(chip->isVisible()) << chip->text().toStdString();
        EXPECT_EQ(chip->size(), chip->sizeHint()) << chip->text().toStdString();
    }
}

// Every page as it looks, rendered at device pixel ratio 2; the code box and the background are checked
// by colour, the rest is for a person to look at (KESTROVA_STATUS_SHOTS).
TEST_F(StatusViewTest, EveryPageRenders) {
    struct Shot {
        const char* name;
        // Shown in order; the picture is taken after the last one.
        std::vector<StatusContent> contents;
    };
    const Shot shots[] = {
        {"searching", {ClientState::searching()}},
        {"connecting", {ClientState::connecting("Studio", "Thunderbolt Bridge")}},
        {"pairing", {ClientState::pairing("Studio")}},
        {"code", {StatusContent::Code{"605172", "Studio"}}},
        {"paired", {ClientState::paired("Studio")}},
        {"stopped", {ClientState::stopped("Studio", Reason::other)}},
        {"paused", {ClientState::stopped("Studio", Reason::paused)}},
        {"asleep", {ClientState::stopped("Studio", Reason::sleeping)}},
        {"quit", {ClientState::stopped("Studio", Reason::quitting)}},
        {"replaced", {ClientState::stopped("Studio", Reason::replaced)}},
        {"lost-reconnecting", {ClientState::lost("Studio", "x")}},
        {"refused", {ClientState::refused("Studio", "Pairing was declined on Studio.")}},
        {"refused-wait",
         {ClientState::refused("Studio", "Studio was asked to pair too often; try again in 10 minutes.")}},
        {"host-too-old", {ClientState::hostTooOld("Studio")}},
        {"update-failed", {StatusContent::UpdateFailed{"No permission to replace Kestrova Viewer."}}},
        {"updating", {StatusContent::Updating{}}},
        {"long-name", {ClientState::refused(std::string(64, 'W'), std::string(300, 'm'))}},
    };
    const auto view = page();
    view->show();
    for (const auto& shot : shots) {
        SCOPED_TRACE(shot.name);
        for (const auto& content : shot.contents) {
            view->show(content);
        }
        // This shot also sends lost and then searching through apply, so it pictures what the view
        // makes of that sequence, not of a single content.
        if (std::string(shot.name) == "lost-reconnecting") {
            view->apply(ClientState::lost("Studio", "x"));
            view->apply(ClientState::searching());
        }
        const QImage image = render(*view);
        // Image positions are device pixels, so this is the logical point (2, 2), in the corner
        // away from the parts.
        EXPECT_EQ(image.pixelColor(4, 4), QColor(0x0C, 0x2E, 0x5A));
        if (std::string(shot.name) == "code") {
            const auto* box = part<CodeBox>(*view, "codeBox");
            // Near the left edge at half height. The geometry is used as view coordinates, which
            // holds while the box's parent starts at the view's top left corner.
            const QPoint inside = box->geometry().topLeft() + QPoint(30, box->height() / 2);
            // Doubled to get from logical to device pixels: (100, 50) is read at (200, 100).
            EXPECT_EQ(image.pixelColor(inside * 2), QColor(0x12, 0x3A, 0x6B));
        }
        const QLabel* title = part(*view, "title");
        // Measures the text the label really holds, in its own font. The name of 64 wide letters
        // is the row that strains this.
        EXPECT_LE(QFontMetrics(title->font()).horizontalAdvance(title->text()), title->width());
        keep(image, shot.name);
    }

    addresses_.clear();
    sysfs_.write("thunderbolt0", "carrier", "1");
    // Used here instead of advancing the clock. It and the carrier are put back before the last
    // picture, which would otherwise not show a Mac without any link.
    links_.setPretendBridgeOff(true);
    view->show(ClientState::searching());
    keep(render(*view), "thunderbolt-hint");
    links_.setPretendBridgeOff(false);
    sysfs_.write("thunderbolt0", "carrier", "0");
    view->refreshLinks();
    keep(render(*view), "no-network");
}

TEST(StatsOverlayTest, ShowsTheFiguresAndFitsItsText) {
    StatsOverlay overlay;
    EXPECT_EQ(overlay.text().toStdString(), "Waiting for the picture\u2026");
    keep(render(overlay), "overlay-waiting");

    overlay.update({2, 120, 600000000, 0.2F, 0.6F}, StatsText::PictureSize{2560, 1440},
                   std::string("Thunderbolt Bridge"), "Studio", StatsText::Sound{40, 0}, 0.93);
    // Built from the same arguments, so this checks that the overlay passes them on, not how the
    // figures are worded.
    EXPECT_EQ(overlay.text(),
              StatsText::of({2, 120, 600000000, 0.2F, 0.6F}, StatsText::PictureSize{2560, 1440},
                            std::string("Thunderbolt Bridge"), "Studio", StatsText::Sound{40, 0}, 0.93));
    // The overlay has to resize itself within update, as no layout does it here.
    EXPECT_EQ(overlay.size(), overlay.sizeHint());

    // Over a picture, as it shows in the top trailing corner.
    QWidget picture;
    // With the overlay at (20, 20), the extra 40 leaves a margin of 20 on every side.
    picture.resize(overlay.width() + 40, overlay.height() + 40);
    picture.setAutoFillBackground(true);
    QPalette palette = picture.palette();
    palette.setColor(QPalette::Window, QColor(0xD8, 0xC8, 0xA8));
    picture.setPalette(palette);
    overlay.setParent(&picture);
    overlay.move(20, 20);
    keep(render(picture), "overlay");
    // The overlay lives on the stack and picture, declared later, is destroyed first. Still its
    // child, the overlay would be deleted by picture and then destroyed a second time.
    overlay.setParent(nullptr);
}

} // namespace
} // namespace kestrova

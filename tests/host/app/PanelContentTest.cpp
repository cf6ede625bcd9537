/*
 * Checks how the host's state is turned into the texts, colours and switches of the panel, without
 * creating a widget. Tests fill a ViewFacts, usually from the connected viewer built by
 * streaming(), change what the case is about, and compare the result of panelContent(). The number
 * formatters are also called directly, to pin their limits. Since the expected values are whole
 * user-visible strings, a change of wording has to be made here as well.
 */
#include "host/app/PanelContent.h"

#include "host/app/Palette.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// A connected viewer with plausible figures, returned by value so that each case can alter its own
// copy. Colour profile, exact percentage and mirrored display are left unset, which is what leads
// to the fallback texts in the rows.
HostStatus streaming() {
    HostStatus status;
    status.viewer = "Studio iMac";
    status.viewerKey = std::vector<std::uint8_t>(32, 7);
    status.link = "Thunderbolt Bridge";
    status.resolution = "5120 × 2880";
    status.fps = 60;
    status.megabitsPerSecond = 1840;
    status.roundTripMilliseconds = 3.4;
    return status;
}

// Decodes explicitly as UTF-8, because the expected texts contain characters such as the
// multiplication sign and the ellipsis.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// One state and what the panel makes of it. The optional banners default to none, so a row that
// names no problem or notice also asserts that none is shown.
struct Row {
    const char* name;
    ViewFacts facts;
    PillContent pill;
    PanelBody body;
    std::optional<QString> problem = std::nullopt;
    std::optional<QString> notice = std::nullopt;
    QString streamingTitle = QStringLiteral("Stop streaming");
};

TEST(PanelContent, PillBodyBannersAndButtonFollowTheStatus) {
    const auto paused = [] {
        HostStatus status;
        status.paused = true;
        return status;
    }();
    const auto pausedWithViewer = [] {
        HostStatus status = streaming();
        status.paused = true;
        return status;
    }();
    const auto failed = [] {
        HostStatus status;
        status.error = "Error: capture stopped";
        return status;
    }();
    const auto noticed = [] {
        HostStatus status = streaming();
        status.notice = "The iMac runs an older viewer";
        return status;
    }();
    // Pill and body are chosen separately. Paused outranks Streaming in the pill, yet a known
    // viewer keeps the viewer body; an error turns the pill to Problem while the body still says
    // waiting. A notice leaves the pill alone. When both errors are set, the one in the status is
    // shown; when capture is not allowed, the advice is appended to the error.
    const Row rows[] = {
        {.name = "no viewer waits",
         .facts = {},
         .pill = {q("Waiting"), Palette::steelLight()},
         .body = PanelBody::waiting},
        {.name = "a viewer streams",
         .facts = {.status = streaming()},
         .pill = {q("Streaming"), Palette::good()},
         .body = PanelBody::viewer},
        {.name = "paused without a viewer",
         .facts = {.status = paused},
         .pill = {q("Paused"), Palette::caution()},
         .body = PanelBody::paused,
         .streamingTitle = q("Start streaming")},
        {.name = "paused with a viewer keeps the rows",
         .facts = {.status = pausedWithViewer},
         .pill = {q("Paused"), Palette::caution()},
         .body = PanelBody::viewer,
         .streamingTitle = q("Start streaming")},
        {.name = "a status error is a problem",
         .facts = {.status = failed},
         .pill = {q("Problem"), Palette::problem()},
         .body = PanelBody::waiting,
         .problem = q("Error: capture stopped")},
        {.name = "a failed start is a problem",
         .facts = {.startError = "Error: no display"},
         .pill = {q("Problem"), Palette::problem()},
         .body = PanelBody::waiting,
         .problem = q("Error: no display")},
        {.name = "the status error wins over the start error",
         .facts = {.status = failed, .startError = "Error: no display"},
         .pill = {q("Problem"), Palette::problem()},
         .body = PanelBody::waiting,
         .problem = q("Error: capture stopped")},
        {.name = "a notice is not a problem",
         .facts = {.status = noticed},
         .pill = {q("Streaming"), Palette::good()},
         .body = PanelBody::viewer,
         .notice = q("The iMac runs an older viewer")},
        {.name = "a session that cannot be captured says why",
         .facts = {.startError = "Error: no capture", .screenRecordingAllowed = false},
         .pill = {q("Problem"), Palette::problem()},
         .body = PanelBody::waiting,
         .problem = q(
             "Error: no capture. Wayland sessions are not supported. Log out and log in to an X11 session.")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto content = panelContent(row.facts);
        EXPECT_EQ(content.pill, row.pill);
        EXPECT_EQ(content.body, row.body);
        EXPECT_EQ(content.problem, row.problem);
        EXPECT_EQ(content.notice, row.notice);
        EXPECT_EQ(content.streamingTitle, row.streamingTitle);
        // The button's action must come from the same flag as its title, or "Start streaming"
        // would stop the stream.
        EXPECT_EQ(content.streamingResumes, row.facts.status.paused);
        EXPECT_EQ(content.quitTitle, q("Quit Kestrova"));
        // The five rows belong to the viewer body, so a pause with a viewer connected keeps them
        // and the other bodies have none.
        EXPECT_EQ(content.rows.size(), row.body == PanelBody::viewer ? 5U : 0U);
    }
}

TEST(PanelContent, MessagesWithoutAViewer) {
    EXPECT_EQ(panelContent({}).message,
              q("Waiting for an iMac. Open Kestrova Viewer on the iMac you want to use as a display."));
    // No viewer is set, so the pause message replaces the waiting one.
    ViewFacts paused;
    paused.status.paused = true;
    EXPECT_EQ(panelContent(paused).message,
              q("Streaming is paused. The iMac says so, and waits until you start it again."));
    EXPECT_EQ(PanelContent::setupGuideTitle, q("Open the setup guide"));
}

TEST(PanelContent, RowsOfAStreamingViewer) {
    struct Case {
        const char* name;
        ViewFacts facts;
        std::vector<PanelRow> rows;
    };
    // Applies one change to a fresh set of streaming facts, so that no case sees what another one
    // altered.
    const auto with = [](auto change) {
        ViewFacts facts{.status = streaming()};
        change(facts);
        return facts;
    };
    // The first case shows the fallbacks: without an exact percentage the picture row asks for a
    // newer viewer, and without a profile the colour is Display P3. The other two replace these by
    // setting or switching off single facts.
    const Case cases[] = {
        {"native colour, studio on but not supported, extended",
         {.status = streaming()},
         {{q("Connection"), q("Thunderbolt Bridge"), q("1.84 Gbit/s in use")},
          {q("Picture"), q("5120 × 2880 · 60 fps"), q("Studio needs the latest Kestrova Viewer")},
          {q("Delay"), q("3 ms"), std::nullopt},
          {q("Showing"), q("Extended desktop"), std::nullopt},
          {q("Colour"), q("Display P3"), q("Colour-matched on the iMac")}}},
        {"matched profile, exact tiles, mirroring a display, no link yet",
         with([](ViewFacts& facts) {
             // No link yet means "Connecting…", although the rate beside it is still shown.
             facts.status.link.reset();
             facts.status.colourProfile = "iMac Retina";
             facts.status.exactPercent = 87;
             facts.status.mirroredDisplay = "DELL U2720Q";
             facts.status.megabitsPerSecond = 999.6;
             // Zero means not measured yet, so the row shows a dash and not "0 ms".
             facts.status.roundTripMilliseconds = 0;
             facts.mirror = true;
         }),
         {{q("Connection"), q("Connecting…"), q("1000 Mbit/s in use")},
          {q("Picture"), q("5120 × 2880 · 60 fps"), q("Studio: 87% pixel-perfect")},
          {q("Delay"), q("–"), std::nullopt},
          {q("Showing"), q("Mirror of DELL U2720Q"), std::nullopt},
          {q("Colour"), q("Matched to the iMac"), q("Its own profile, \"iMac Retina\"")}}},
        {"mirroring with nothing to mirror, studio off",
         with([](ViewFacts& facts) {
             facts.mirror = true;
             // Wins over the mirror switch: the row falls back to the extended desktop and its
             // note tells why the wish was not met.
             facts.nothingToMirror = true;
             facts.studio = false;
             facts.status.megabitsPerSecond = 1000;
         }),
         {{q("Connection"), q("Thunderbolt Bridge"), q("1.00 Gbit/s in use")},
          {q("Picture"), q("5120 × 2880 · 60 fps"), q("Studio picture off")},
          {q("Delay"), q("3 ms"), std::nullopt},
          {q("Showing"), q("Extended desktop"), q("No other display to mirror")},
          {q("Colour"), q("Display P3"), q("Colour-matched on the iMac")}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto content = panelContent(entry.facts);
        EXPECT_EQ(content.viewerName, q("Studio iMac"));
        // Stops here when the counts differ, as the loop indexes both lists with one index.
        ASSERT_EQ(content.rows.size(), entry.rows.size());
        for (std::size_t index = 0; index < entry.rows.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(content.rows[index], entry.rows[index]);
        }
    }
}

TEST(PanelContent, NumberFormats) {
    struct Case {
        double value;
        const char* rate;
        const char* delay;
    };
    // The unit is chosen from the unrounded rate: 999.6 is below 1000, so it stays in megabits and
    // is then rounded to "1000 Mbit/s", while 1000 itself becomes "1.00 Gbit/s". For the delay,
    // zero and below give the dash, but 0.4 is a measurement and rounds to "0 ms".
    const Case cases[] = {
        {0, "0 Mbit/s in use", "–"},
        {0.4, "0 Mbit/s in use", "0 ms"},
        {999.6, "1000 Mbit/s in use", "1000 ms"},
        {1000, "1.00 Gbit/s in use", "1000 ms"},
        {2345.678, "2.35 Gbit/s in use", "2346 ms"},
        {-3, "-3 Mbit/s in use", "–"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.value);
        EXPECT_EQ(dataRateText(entry.value), q(entry.rate));
        EXPECT_EQ(delayText(entry.value), q(entry.delay));
    }
    // Pins the dash by its code point, since a hyphen or a longer dash would look much the same in
    // the table above.
    EXPECT_EQ(delayText(0), QString(QChar(0x2013)));
}

TEST(PanelContent, SwitchesFollowTheModelAndSoundNeedsAServer) {
    // Whether the sound switch can be used is kept apart from its position: without a sound server
    // it is disabled, with default facts it is enabled.
    const auto content =
        panelContent({.mirror = true, .playSound = false, .soundAvailable = false, .studio = true});
    EXPECT_TRUE(content.mirror);
    EXPECT_FALSE(content.playSound);
    EXPECT_FALSE(content.soundEnabled);
    EXPECT_TRUE(content.studio);
    EXPECT_TRUE(panelContent({}).soundEnabled);
}

TEST(PanelContent, PeerTextIsMadeSafeAndShort) {
    ViewFacts facts{.status = streaming()};
    // 256 characters in all, far over the limit. The ellipsis counts towards the 64 that may
    // remain.
    facts.status.viewer = std::string(255, 'x') + "\n";
    // The control character becomes a blank instead of vanishing, so the parts of the name stay
    // apart. The escape ends before the p, which is no hexadecimal digit.
    facts.status.link = "en\x01p0";
    const auto content = panelContent(facts);
    EXPECT_LE(content.viewerName.size(), 64);
    EXPECT_TRUE(content.viewerName.endsWith(QChar(0x2026)));
    EXPECT_EQ(content.rows[0].value, q("en p0"));
}

} // namespace
} // namespace kestrova

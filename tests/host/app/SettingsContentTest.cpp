/*
 * Checks the functions that turn plain facts into what the sidebar, the general page and the list
 * of paired iMacs show. No widget is built: each test fills a facts struct, passes it in and
 * compares texts, pills and flags with literals. The two content builders also take a locale and a
 * time zone, which are fixed here so that dates read the same on any machine. Fields a case leaves
 * out keep their defaults, so several expectations depend on those defaults too.
 */
#include "host/app/GeneralContent.h"
#include "host/app/IMacsContent.h"
#include "host/app/Palette.h"
#include "host/app/SidebarContent.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// The literals hold curly apostrophes and ellipses, so they have to be decoded as UTF-8 before
// they can equal the produced text.
QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The key is 32 copies of id, so two peers made with the same id have equal keys. The date is in
// seconds since 1970.
PairingStore::Peer peer(std::uint8_t id, std::string name, double date) {
    return {std::vector<std::uint8_t>(32, id), std::move(name), date};
}

// Gives day/month/year dates and a 24-hour clock, which the expected strings spell out.
const QLocale british(QLocale::English, QLocale::UnitedKingdom);
// A machine's own zone could move 22:13 to another hour or even another day.
const QTimeZone utc = QTimeZone::utc();

// The expected order is fixed by position: index 3 is the chosen section and index 2 the setup
// guide, the one row that carries a dot while screen recording is not allowed.
TEST(SidebarContent, FiveSectionsInOrderTheChosenOneSelectedAndTheDotOnlyOnSetup) {
    const auto rows = sidebarRows({.screenRecordingAllowed = false, .section = HostSection::advanced});
    // The loop below indexes up to this size, and the title and icon arrays have five elements, so
    // a different count has to stop the test here.
    ASSERT_EQ(rows.size(), 5U);
    const char* titles[] = {"General", "Your iMacs", "Setup guide", "Advanced", "About"};
    const Icon icons[] = {Icon::gear, Icon::display, Icon::checklist, Icon::sliders, Icon::info};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(titles[index]);
        EXPECT_EQ(rows[index].title, q(titles[index]));
        EXPECT_EQ(rows[index].icon, icons[index]);
        EXPECT_EQ(rows[index].selected, index == 3);
        EXPECT_EQ(rows[index].dot, index == 2);
    }
    // With recording allowed no row has a dot. No section is given either, which shows that the
    // general one is chosen by default.
    for (const auto& row : sidebarRows({.screenRecordingAllowed = true})) {
        EXPECT_FALSE(row.dot);
        EXPECT_EQ(row.selected, row.section == HostSection::general);
    }
}

// Being paused decides the pill, the button title and the resume flag, whoever is connected. The
// line still names a connected viewer while paused, and asks the user to start again only when
// there is none.
TEST(GeneralContent, StreamingCardFollowsTheStatus) {
    struct Case {
        const char* name;
        HostStatus status;
        PillContent pill;
        const char* line;
        const char* button;
    };
    HostStatus viewer;
    viewer.viewer = "Studio iMac";
    // The statuses build on each other by copy, so the order matters: this one takes the viewer's
    // name, and pausedViewer below takes both name and link.
    HostStatus viewerOverLink = viewer;
    viewerOverLink.link = "Thunderbolt Bridge";
    HostStatus paused;
    paused.paused = true;
    HostStatus pausedViewer = viewerOverLink;
    pausedViewer.paused = true;
    const Case cases[] = {
        {"no viewer", {}, {q("Waiting"), Palette::steelLight()}, "No iMac connected.", "Stop streaming"},
        {"a viewer, no link", viewer, {q("Streaming"), Palette::good()}, "to Studio iMac", "Stop streaming"},
        {"a viewer over a link",
         viewerOverLink,
         {q("Streaming"), Palette::good()},
         "to Studio iMac over Thunderbolt Bridge",
         "Stop streaming"},
        {"paused without a viewer",
         paused,
         {q("Paused"), Palette::caution()},
         "The iMac waits until you start again.",
         "Start streaming"},
        {"paused with a viewer",
         pausedViewer,
         {q("Paused"), Palette::caution()},
         "to Studio iMac over Thunderbolt Bridge",
         "Start streaming"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto content = generalContent({.status = entry.status}, british, utc);
        EXPECT_EQ(content.pill, entry.pill);
        EXPECT_EQ(content.streamingLine, q(entry.line));
        EXPECT_EQ(content.streamingTitle, q(entry.button));
        // The button's action has to turn with its title: it resumes exactly when the status is
        // paused.
        EXPECT_EQ(content.streamingResumes, entry.status.paused);
    }
}

// Each note depends on its own fact, so the table changes a few facts at a time and checks that
// the other notes stay as they were.
TEST(GeneralContent, NotesFollowTheSwitches) {
    struct Case {
        const char* name;
        // Facts a row does not set keep their defaults, which the expected notes show to be an
        // extended desktop, studio on and sound available.
        ViewFacts facts;
        const char* display;
        const char* studio;
        const char* sound;
    };
    const char* extended =
        "The iMac is an extra display, at its full sharpness. Arrange it in your desktop’s display "
        "settings.";
    const char* mirrored =
        "The iMac shows the same picture as this Mac’s main display, scaled to fit, with black bars "
        "if their shapes differ.";
    const char* nothing =
        "This Mac has no other display to mirror, so the iMac extends the desktop until one is "
        "connected.";
    const char* studioOn =
        "Whatever stops moving on the iMac becomes pixel-perfect a moment later: photos, gradients "
        "and fine detail exactly as this Mac drew them.";
    const char* studioOff =
        "The picture is always lightly compressed, which is hard to see except in photos and "
        "smooth gradients.";
    const char* soundOn =
        "This Mac’s sound plays through the iMac’s speakers, and the volume keys control it.";
    const char* noServer = "Needs a PulseAudio or PipeWire sound server on this Mac.";
    const Case cases[] = {
        {"extended, studio on", {.mirror = false, .studio = true}, extended, studioOn, soundOn},
        {"mirroring, studio off", {.mirror = true, .studio = false}, mirrored, studioOff, soundOn},
        {"mirroring with nothing to mirror",
         {.mirror = true, .nothingToMirror = true},
         nothing,
         studioOn,
         soundOn},
        {"no sound server", {.soundAvailable = false}, extended, studioOn, noServer},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto content = generalContent(entry.facts, british, utc);
        EXPECT_EQ(content.displayNote, q(entry.display));
        EXPECT_EQ(content.studioNote, q(entry.studio));
        EXPECT_EQ(content.soundNote, q(entry.sound));
        EXPECT_EQ(content.soundEnabled, entry.facts.soundAvailable);
        // The switch keeps showing the user's choice even when there is nothing to mirror. In that
        // case only the note explains that the desktop is extended instead.
        EXPECT_EQ(content.mirror, entry.facts.mirror);
        EXPECT_EQ(content.studio, entry.facts.studio);
    }
}

// The updater's presence comes first: without one the switch is off and disabled whatever the
// stored setting says. With one, the note gains a sentence about the last check only when a time
// is known.
TEST(GeneralContent, UpdatesAndStartup) {
    const QString base =
        q("Updates are free. Your iMac picks up its matching Kestrova Viewer by itself the next time "
          "it connects.");
    // The preview's facts say automatic updates are on; without an updater the switch still shows off.
    const auto none = generalContent({.automaticUpdates = true, .lastUpdateCheck = 1.7e9}, british, utc);
    EXPECT_FALSE(none.updatesEnabled);
    EXPECT_FALSE(none.automaticUpdates);
    EXPECT_EQ(none.noUpdaterNote,
              q("This build does not update itself; new versions come through your package manager."));
    // A last check time was passed in, yet without an updater it must not be added to the note.
    EXPECT_EQ(none.updatesNote, base);

    const auto neverChecked = generalContent({.hasUpdater = true, .automaticUpdates = false}, british, utc);
    EXPECT_TRUE(neverChecked.updatesEnabled);
    EXPECT_FALSE(neverChecked.automaticUpdates);
    // The note about package managers is optional and has to be absent once an updater exists.
    EXPECT_FALSE(neverChecked.noUpdaterNote);
    EXPECT_EQ(neverChecked.updatesNote, base);

    // 2023-11-14 22:13:20 UTC.
    const auto checked = generalContent({.hasUpdater = true, .lastUpdateCheck = 1.7e9}, british, utc);
    // The time is shown to the minute, so the 20 seconds are dropped. The leading space belongs to
    // the added sentence, because the base text ends at its full stop.
    EXPECT_EQ(checked.updatesNote, base + q(" Last checked 14/11/2023 22:13."));

    const auto login = generalContent({.openAtLogin = true}, british, utc);
    EXPECT_EQ(login.loginTitle, q("Open Kestrova at login"));
    EXPECT_TRUE(login.openAtLogin);
    // This text and the next title are read from the type itself, as they do not depend on any
    // facts.
    EXPECT_EQ(GeneralContent::loginNote, q("So the iMac shows this Mac’s screen as soon as you log in."));
    EXPECT_EQ(GeneralContent::checkNowTitle, q("Check for updates now"));
}

// Covers the pill beside each paired iMac and the rule drawn below an entry. A rule separates
// neighbours, so the last entry has none, and a single entry has none either.
TEST(IMacsContent, TheListWithItsPillsAndRules) {
    struct Case {
        const char* name;
        std::vector<PairingStore::Peer> paired;
        HostStatus status;
        // names, rules and pills run in parallel, one element for each expected entry. The loop
        // takes its length from names, so a new row must fill all three equally.
        std::vector<const char*> names;
        std::vector<bool> rules;
        std::vector<std::optional<PillContent>> pills;
    };
    HostStatus showing;
    showing.viewer = "Office iMac";
    // The connected iMac is found through this key: it equals the one peer(2, ...) makes, so the
    // second of the three entries gets the pill.
    showing.viewerKey = std::vector<std::uint8_t>(32, 2);
    HostStatus paused = showing;
    paused.paused = true;
    const PillContent showingPill{q("Showing this Mac"), Palette::good()};
    const PillContent pausedPill{q("Paused"), Palette::caution()};
    // Given newest first, which is also the order the rows expect back.
    const auto three =
        std::vector{peer(3, "Kitchen iMac", 3e9), peer(2, "Office iMac", 2e9), peer(1, "Studio iMac", 1e9)};
    const Case cases[] = {
        {"none", {}, {}, {}, {}, {}},
        {"one: no rule", {peer(1, "Studio iMac", 1e9)}, {}, {"Studio iMac"}, {false}, {std::nullopt}},
        {"three: two rules, the connected one shows",
         three,
         showing,
         {"Kitchen iMac", "Office iMac", "Studio iMac"},
         {true, true, false},
         {std::nullopt, showingPill, std::nullopt}},
        {"paused",
         three,
         paused,
         {"Kitchen iMac", "Office iMac", "Studio iMac"},
         {true, true, false},
         {std::nullopt, pausedPill, std::nullopt}},
        {"the same key twice: the rule goes by position",
         {peer(2, "Office iMac", 2e9), peer(2, "Office iMac", 1e9)},
         {},
         {"Office iMac", "Office iMac"},
         {true, false},
         {std::nullopt, std::nullopt}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto content = iMacsContent({.status = entry.status, .paired = entry.paired}, british, utc);
        // The hint for an empty list appears exactly when nobody is paired.
        EXPECT_EQ(content.emptyNote.has_value(), entry.paired.empty());
        // Stops here on a wrong count, because the loop indexes entries by the expected names.
        ASSERT_EQ(content.entries.size(), entry.names.size());
        for (std::size_t index = 0; index < entry.names.size(); ++index) {
            EXPECT_EQ(content.entries[index].name, q(entry.names[index]));
            EXPECT_EQ(content.entries[index].ruleBelow, entry.rules[index]);
            EXPECT_EQ(content.entries[index].pill, entry.pills[index]);
        }
    }
}

TEST(IMacsContent, TextsAndTheHandOff) {
    const auto empty = iMacsContent({}, british, utc);
    EXPECT_EQ(empty.emptyNote, q("No iMacs yet. Open Kestrova Viewer on an iMac connected to this Mac: it "
                                 "shows a code to type here."));
    EXPECT_EQ(empty.addNote,
              q("Send Kestrova Viewer to the iMac, open it there, and type the code it shows when this "
                "Mac asks. The first time, the iMac may ask you to allow it in its own settings."));
    EXPECT_FALSE(empty.handOffEnabled);
    // The hand-off needs the viewer archive, so its presence alone turns the button on.
    EXPECT_TRUE(iMacsContent({.hasViewerArchive = true}, british, utc).handOffEnabled);

    // The name is 255 letters followed by an escape character. It comes from the other machine, so
    // what is shown has to be cut to at most 64 characters and hold no control character.
    const auto one = iMacsContent({.paired = {peer(1, std::string(255, 'n') + "\x1b", 1.7e9)}}, british, utc);
    EXPECT_EQ(one.entries[0].pairedLine, q("Paired 14/11/2023"));
    EXPECT_LE(one.entries[0].name.size(), 64);
    EXPECT_FALSE(one.entries[0].name.contains(QChar(0x1b)));
}

} // namespace
} // namespace kestrova

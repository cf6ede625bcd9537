/*
 * Checks the contents of the setup and about pages and the choice of a program for display
 * settings, all without widgets. The setup steps are computed from one snapshot of facts:
 * permission, link and paired iMacs decide what is ticked, and the archive and platform decide
 * which buttons work. The program choice receives its test for installed programs as a callback,
 * so a plain set can play the machine. The about page is mostly fixed text, apart from the
 * version, the signature and a website that must pass a check.
 */
#include "host/app/AboutContent.h"
#include "host/app/DisplaySettingsCommand.h"
#include "host/app/SetupContent.h"

#include <set>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Ticks are worked out anew from the facts. The permission ticks step 1, a link step 2, and a
// paired iMac both 3 and 4, since pairing proves that the viewer runs there. Step 5 stays open in
// all these cases.
TEST(SetupContent, StepsAreTickedFromTheSnapshot) {
    struct Case {
        const char* name;
        ViewFacts facts;
        std::vector<bool> done;
    };
    // A name for the link is enough to count as connected; being wireless does not keep step 2
    // open.
    HostStatus wifi;
    wifi.link = "Wi-Fi";
    const std::vector<PairingStore::Peer> one = {{std::vector<std::uint8_t>(32, 1), "Studio iMac", 1e9}};
    // The Wi-Fi rows do not set the permission, yet expect step 1 ticked, so they rely on screen
    // recording being allowed by default.
    const Case cases[] = {
        {"first launch in a Wayland session",
         {.screenRecordingAllowed = false},
         {false, false, false, false, false}},
        {"an X11 session", {.screenRecordingAllowed = true}, {true, false, false, false, false}},
        {"streaming over Wi-Fi", {.status = wifi}, {true, true, false, false, false}},
        {"paired: steps 3 and 4 tick together",
         {.status = wifi, .paired = one},
         {true, true, true, true, false}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto content = setupContent(entry.facts);
        // Both the steps and the expected flags are indexed to five below, so another count has to
        // stop the test.
        ASSERT_EQ(content.steps.size(), 5U);
        for (std::size_t index = 0; index < 5; ++index) {
            // Steps are numbered from 1 for the reader while the index starts at 0.
            EXPECT_EQ(content.steps[index].number, static_cast<int>(index) + 1);
            EXPECT_EQ(content.steps[index].done, entry.done[index]) << index;
        }
    }
}

// The first snapshot has a link but no archive, the second lacks the permission, the link and the
// display settings. Together they show which texts and buttons change with the facts.
TEST(SetupContent, TextsAndButtons) {
    HostStatus wifi;
    wifi.link = "Wi-Fi";
    const auto content = setupContent({.status = wifi,
                                       .screenRecordingAllowed = true,
                                       .hasViewerArchive = false,
                                       .hasDisplaySettings = true});
    EXPECT_EQ(content.intro,
              q("Five steps, once. After that the iMac shows this Mac’s screen whenever both are on and "
                "connected."));
    const char* titles[] = {"Allow screen recording", "Connect the iMac with a cable",
                            "Install Kestrova Viewer on the iMac", "Pair", "Arrange the displays"};
    for (std::size_t index = 0; index < 5; ++index) {
        EXPECT_EQ(content.steps[index].title, q(titles[index]));
    }
    EXPECT_EQ(content.steps[0].notes,
              std::vector{q("Kestrova can capture the display it makes for the iMac.")});
    // Once the permission is there, nothing is left to press in this step.
    EXPECT_FALSE(content.steps[0].button);
    // The second note exists only while a link is known and names it. The extra parentheses keep
    // the commas inside the braces from being read as further macro arguments.
    EXPECT_EQ(
        content.steps[1].notes,
        (std::vector{
            q("A Thunderbolt cable between the two Macs is fastest. Ethernet works too, and Wi-Fi is the "
              "fallback when there’s no cable."),
            q("Connected over Wi-Fi.")}));
    EXPECT_EQ(content.steps[2].notes, std::vector{q("Send it from here, then open it on the iMac.")});
    // The false is the enabled flag: without an archive the button is still offered, but cannot be
    // pressed.
    EXPECT_EQ(content.steps[2].button, (SetupButton{q("Show in Files"), 160, false, SetupAction::sendViewer}))
        << "without a sharing service the hand-off shows the file";
    EXPECT_EQ(content.steps[3].notes,
              std::vector{q("The iMac shows a 6-digit code. Type it when this Mac asks, so only "
                            "iMacs you can see get your screen.")});
    EXPECT_EQ(content.steps[4].notes,
              std::vector{q("Drag the iMac’s display to where it sits on your desk.")});
    EXPECT_EQ(content.steps[4].button,
              (SetupButton{q("Open Displays settings"), 200, true, SetupAction::openDisplaySettings}));

    const auto bare = setupContent({.screenRecordingAllowed = false, .hasDisplaySettings = false});
    EXPECT_EQ(bare.steps[0].notes,
              std::vector{q("Wayland sessions are not supported. Log out and log in to an X11 session.")});
    // Without a link only the general advice about cables remains.
    EXPECT_EQ(bare.steps[1].notes.size(), 1U);
    // The button itself has to exist even when the platform has no display settings, because this
    // line reads through the optional.
    EXPECT_FALSE(bare.steps[4].button->enabled);
}

// Several programs can be installed at once, so the cases fix the order of preference. A std::set
// sorts its names, which would put arandr first, so the order in the result has to come from the
// function and not from the set.
TEST(DisplaySettingsCommand, TheFirstInstalledProgramOfTheList) {
    struct Case {
        const char* name;
        std::set<std::string> installed;
        // The program followed by its arguments. It is empty when nothing on the list is
        // installed; xrandr beside arandr does not count as a choice.
        std::optional<std::vector<std::string>> command;
    };
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"GNOME first",
         {"arandr", "gnome-control-center", "systemsettings"},
         std::vector<std::string>{"gnome-control-center", "display"}},
        {"KDE", {"systemsettings", "arandr"}, std::vector<std::string>{"systemsettings", "kcm_kscreen"}},
        {"Xfce",
         {"xfce4-display-settings", "lxqt-config-monitor"},
         std::vector<std::string>{"xfce4-display-settings"}},
        {"LXQt", {"lxqt-config-monitor"}, std::vector<std::string>{"lxqt-config-monitor"}},
        {"arandr last", {"arandr", "xrandr"}, std::vector<std::string>{"arandr"}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(displaySettingsCommand([&](std::string_view program) {
                      // The set holds std::string and its default comparison accepts nothing else,
                      // so the view has to be turned into a string first.
                      return entry.installed.contains(std::string(program));
                  }),
                  entry.command);
    }
}

// The website is reduced to its host name, which drops the scheme and the path. The signature
// summary is placed into a sentence and not shown bare.
TEST(AboutContent, VersionSignatureAndTheMakersDomain) {
    const auto content = aboutContent({.version = q("2.4"),
                                       .build = q("118"),
                                       .signatureSummary = "team T0LV4N3",
                                       .website = "https://www.tolvane.example/kestrova"});
    EXPECT_EQ(content.cardTitle, q("Kestrova"));
    EXPECT_EQ(content.versionLine, q("Version 2.4 (build 118)"));
    EXPECT_EQ(content.signedNote, q("Signed by team T0LV4N3."));
    EXPECT_EQ(content.purposeNote,
              q("Uses an iMac as a display for this Mac: wired, encrypted, and paired so only "
                "iMacs you can see get your screen."));
    EXPECT_EQ(content.company, q("Tolvane Software Solutions Ltd"));
    EXPECT_EQ(content.websiteDomain, q("www.tolvane.example"));
    // Empty facts fall back to version 1.0 and a question mark for the build, so the line never
    // has a gap.
    EXPECT_EQ(aboutContent({}).versionLine, q("Version 1.0 (build ?)"));
    // None of these is a web address with a host, so no domain may be shown. Being optional, the
    // result is absent and not an empty text.
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "not a url", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(aboutContent({.website = refused}).websiteDomain);
    }
    // Plain http is accepted as well as https, and a host without www is shown as it is.
    EXPECT_EQ(aboutContent({.website = "http://tolvane.example"}).websiteDomain, q("tolvane.example"));
}

} // namespace
} // namespace kestrova

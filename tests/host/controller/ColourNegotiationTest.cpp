/*
 * Follows a colour profile from the viewer to the virtual display and into the capture, all in
 * virtual time through DisplayHarness. A received profile is assigned to the display and checked
 * until the display reports it; then capture restarts natively and the session is told the
 * profile's name. The tests step the clock through that path and disturb it with newer profiles,
 * refusals, mirroring, a replaced display, another viewer and failed captures. The evidence is the
 * number of assignments, the number of capture streams and the log.
 */
#include "tests/host/controller/DisplayHarness.h"
#include "tests/support/TestProfiles.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::DisplayHarness;

std::vector<std::uint8_t> profileNamed(const std::wstring& name) {
    return test::displayProfileBytesDescribed(name);
}

// A streaming viewer on a virtual display of its own, with capture running.
class ColourNegotiationTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.connect(DisplayHarness::hello(1920, 1080, 1));
        ASSERT_NE(h.manager->display(), nullptr);
    }

    // Needs a current virtual display, which SetUp has asserted for the start of each test.
    std::uint32_t displayID() const { return h.manager->display()->displayID(); }
    // Looks up the display that is current now, so after a replacement it tells about the new one.
    // Gives nothing when that display was not assigned a profile.
    std::optional<std::vector<std::uint8_t>> onDisplay() const {
        const auto found = h.profiles.profiles.find(displayID());
        if (found == h.profiles.profiles.end()) {
            return std::nullopt;
        }
        return found->second;
    }
    // Also runs the work that is due, so a profile the display reports at once is in effect on
    // return. Tests that time the checks themselves call receivedProfile directly and move the
    // clock.
    void receive(const std::vector<std::uint8_t>& bytes) {
        h.manager->colour().receivedProfile(bytes);
        h.run();
    }

    DisplayHarness h;
};

TEST_F(ColourNegotiationTest, TheConfirmedProfileRestartsCaptureNatively) {
    const auto bytes = profileNamed(L"iMac Panel");
    // Taken before the profile arrives, so that the check below proves exactly one new capture
    // stream.
    const std::size_t streams = h.backend->streams.size();
    receive(bytes);

    EXPECT_EQ(onDisplay(), bytes);
    EXPECT_TRUE(h.logged("Colour: the \"iMac Panel\" profile (" +
                         std::to_string(ColourNegotiation::kilobytes(bytes.size())) +
                         " KB) is on the virtual display; capturing it as it is"));
    EXPECT_EQ(h.session->nativeNames, std::vector<std::optional<std::string>>{"iMac Panel"});
    EXPECT_TRUE(h.manager->capturesNatively());
    ASSERT_EQ(h.backend->streams.size(), streams + 1);
    EXPECT_TRUE(h.stream()->configuration.native);
    EXPECT_TRUE(h.capture->isNative());

    // The same viewer coming back gets its display and its colour without another assignment.
    h.disconnect();
    h.advance(10);
    // The display was kept through the 10 s gap and still carries the profile, so the session
    // begins in native colour from its first moment and the assignment count stays at 1.
    h.connect(DisplayHarness::hello(1920, 1080, 1));
    EXPECT_EQ(h.profiles.assignments, 1);
    ASSERT_EQ(h.session->begins.size(), 2u);
    EXPECT_FALSE(h.session->begins[1].newDisplay);
    EXPECT_EQ(h.session->begins[1].colour, StreamColour::native);
}

TEST_F(ColourNegotiationTest, ProfilesChangeAtMostEveryTenSecondsAndTheNewestWins) {
    const auto first = profileNamed(L"First");
    const auto second = profileNamed(L"Second");
    const auto third = profileNamed(L"Third");
    receive(first);
    EXPECT_EQ(onDisplay(), first);

    // The first profile is set at 0 s. The second comes at 3 s and has to wait, and the third
    // takes its place at 5 s. At 9.9 s nothing has changed; at 10.1 s the third is assigned, and
    // the second never is.
    h.advance(3);
    receive(second);
    EXPECT_TRUE(h.manager->colour().hasPendingProfile());
    h.advance(2);
    receive(third);
    h.advance(4.9);
    EXPECT_EQ(onDisplay(), first);
    EXPECT_EQ(h.profiles.assignments, 1);
    h.advance(0.2);
    EXPECT_EQ(onDisplay(), third);
    EXPECT_EQ(h.profiles.assignments, 2);
    h.advance(20);
    EXPECT_EQ(h.profiles.assignments, 2);
    EXPECT_TRUE(h.linesStartingWith("Colour: the \"Second\"").empty());
}

TEST_F(ColourNegotiationTest, TheSameBytesAgainAreIgnoredAndCancelAPendingChange) {
    const auto first = profileNamed(L"First");
    receive(first);
    receive(first);
    EXPECT_EQ(h.profiles.assignments, 1);

    h.advance(1);
    receive(profileNamed(L"Other"));
    EXPECT_TRUE(h.manager->colour().hasPendingProfile());
    // The bytes match what the display already carries, so the waiting change is dropped and not
    // queued behind it. The 20 s below would have been enough for it to appear.
    receive(first);
    EXPECT_FALSE(h.manager->colour().hasPendingProfile());
    h.advance(20);
    EXPECT_EQ(h.profiles.assignments, 1);
    EXPECT_EQ(onDisplay(), first);
}

TEST_F(ColourNegotiationTest, AProfileThatIsNoRGBDisplayProfileChangesNothing) {
    const auto grey = test::greyProfileBytes();
    receive(grey);
    EXPECT_TRUE(h.logged("Colour: the iMac's profile (" + std::to_string(grey.size()) +
                         " bytes) isn't an RGB display profile; staying in Display P3"));
    EXPECT_EQ(h.profiles.assignments, 0);
    EXPECT_FALSE(h.manager->colour().viewerProfile());
}

TEST_F(ColourNegotiationTest, TenThousandProfilesThatAreNoRGBDisplayProfileGiveAFewLinesAndCountTheRest) {
    const auto grey = test::greyProfileBytes();
    const std::string line = "Colour: the iMac's profile (" + std::to_string(grey.size()) +
                             " bytes) isn't an RGB display profile; staying in Display P3";
    // One with every message the viewer sends: 10,000 over 100 seconds.
    for (int i = 0; i < 10000; ++i) {
        h.manager->colour().receivedProfile(grey);
        h.clock.advance(0.01);
    }
    const std::size_t lines = h.linesStartingWith(line).size();
    EXPECT_GE(lines, 2U);
    // One line is allowed for each badProfileLineSeconds in the 100 s, and the 2 leaves room for
    // the first line and for rounding at the end.
    EXPECT_LE(lines, static_cast<std::size_t>(100 / ColourNegotiation::badProfileLineSeconds) + 2);
    // Written lines and the repeats they account for must come to nearly all the messages; the
    // margin allows for a tail that has not been accounted for yet.
    EXPECT_GT(h.log.linesAndLeftOut(line), 9000);
    EXPECT_LE(h.log.linesAndLeftOut(line), 10000);
    EXPECT_EQ(h.profiles.assignments, 0);

    // Another viewer's first such profile is written at once.
    h.disconnect();
    // Another key makes the harness connect as a different viewer, for whom the limit on these
    // lines starts afresh.
    h.session->viewerKey = std::vector<std::uint8_t>(32, 7);
    h.connect(DisplayHarness::hello(1920, 1080, 1));
    const std::size_t before = h.linesStartingWith(line).size();
    h.manager->colour().receivedProfile(grey);
    EXPECT_EQ(h.linesStartingWith(line).size(), before + 1);
}

// Division by 1024 rounds down, but not below 1: 600 bytes count as 1 KB, 2047 as 1, and 3,000,000
// / 1024 = 2929.7 as 2929.
TEST(ColourNegotiationSizes, TheLogGivesWholeKilobytesAndAtLeastOne) {
    const std::vector<std::pair<std::size_t, std::size_t>> cases{{600, 1},  {1023, 1}, {1024, 1},
                                                                 {2047, 1}, {2048, 2}, {3000000, 2929}};
    for (const auto& [bytes, kilobytes] : cases) {
        EXPECT_EQ(ColourNegotiation::kilobytes(bytes), kilobytes) << bytes;
    }
}

TEST_F(ColourNegotiationTest, AProfileNeverReportedCountsAsInEffectAfterTwentyChecks) {
    const auto bytes = profileNamed(L"Slow");
    h.profiles.unreported = true;
    h.manager->colour().receivedProfile(bytes);
    const std::size_t streams = h.backend->streams.size();
    // Twenty checks 0.1 s apart take 2 s. At 1.95 s the wait is still on; at 2.05 s it has run out
    // and the profile is treated as if the display had reported it.
    h.advance(1.95);
    EXPECT_TRUE(h.linesStartingWith("Colour: the \"Slow\"").empty());
    EXPECT_FALSE(h.manager->capturesNatively());
    h.advance(0.1);
    EXPECT_EQ(h.linesStartingWith("Colour: the \"Slow\"").size(), 1u);
    EXPECT_TRUE(h.manager->capturesNatively());
    ASSERT_EQ(h.backend->streams.size(), streams + 1);
    EXPECT_TRUE(h.stream()->configuration.native);
}

TEST_F(ColourNegotiationTest, ADisplayThatRefusesTheProfileStaysInDisplayP3) {
    h.profiles.refusing.insert(displayID());
    receive(profileNamed(L"Refused"));
    EXPECT_TRUE(h.logged("Colour: couldn't give the virtual display the profile \"Refused\""));
    EXPECT_FALSE(h.manager->capturesNatively());
    // No name reaches the session, so the viewer is not told of a profile that the display did not
    // take.
    EXPECT_TRUE(h.session->nativeNames.empty());
}

TEST_F(ColourNegotiationTest, TheWaitIsAbandonedWhenMirroringBegins) {
    h.profiles.unreported = true;
    h.manager->colour().receivedProfile(profileNamed(L"Abandoned"));
    h.advance(0.5);
    h.manager->setMirroring(true, false);
    // Far beyond the 2 s that the checks could last, so a wait still alive would have logged the
    // profile and restarted capture by now.
    h.advance(5);
    EXPECT_EQ(h.manager->mirrored(), 1u);
    EXPECT_TRUE(h.linesStartingWith("Colour: the \"Abandoned\"").empty());
    EXPECT_FALSE(h.stream()->configuration.native);

    // Extending again makes a new display, which gets the profile at once.
    h.profiles.unreported = false;
    // Mirroring ended the wait but did not drop the viewer's profile, so one more assignment
    // follows when a virtual display exists again.
    const int assignments = h.profiles.assignments;
    h.manager->setMirroring(false, false);
    h.run();
    EXPECT_EQ(h.profiles.assignments, assignments + 1);
    EXPECT_EQ(h.linesStartingWith("Colour: the \"Abandoned\"").size(), 1u);
    EXPECT_TRUE(h.stream()->configuration.native);
}

TEST_F(ColourNegotiationTest, TheWaitIsAbandonedWhenTheDisplayIsReplaced) {
    h.profiles.unreported = true;
    h.manager->colour().receivedProfile(profileNamed(L"Replaced"));
    h.advance(0.5);
    // Another size needs another display; the profile goes to it and its own checks.
    h.disconnect();
    h.connect(DisplayHarness::hello(2560, 1440, 1));
    h.advance(5);
    // One line from two assignments: the first display's checks stopped with it at 0.5 s, and
    // those of the second ran to their end within the 5 s.
    EXPECT_EQ(h.linesStartingWith("Colour: the \"Replaced\"").size(), 1u);
    EXPECT_EQ(h.profiles.assignments, 2);
    h.profiles.unreported = false;
    EXPECT_EQ(onDisplay(), profileNamed(L"Replaced"));
}

TEST_F(ColourNegotiationTest, AProfileWhileMirroringWaitsForTheNextVirtualDisplay) {
    h.manager->setMirroring(true, false);
    h.run();
    // Compared after the profile arrives, to show that it is kept without a log line while there
    // is no virtual display to give it to.
    const std::size_t lines = h.log.lines().size();
    receive(profileNamed(L"Later"));
    EXPECT_EQ(h.profiles.assignments, 0);
    EXPECT_EQ(h.log.lines().size(), lines);
    h.manager->setMirroring(false, false);
    h.run();
    EXPECT_EQ(h.profiles.assignments, 1);
    EXPECT_TRUE(h.manager->capturesNatively());
}

TEST_F(ColourNegotiationTest, AnotherViewerForgetsTheProfile) {
    receive(profileNamed(L"Mine"));
    ASSERT_TRUE(h.manager->colour().viewerProfile());
    h.disconnect();
    // Has to be set before the connection, because the key is what marks this as another viewer.
    // The size is the same, so the old display is reused, but the profile that came with the old
    // key is forgotten.
    h.session->viewerKey = std::vector<std::uint8_t>{9, 9, 9};
    h.connect(DisplayHarness::hello(1920, 1080, 1));
    EXPECT_FALSE(h.manager->colour().viewerProfile());
    EXPECT_FALSE(h.manager->capturesNatively());
    ASSERT_EQ(h.session->begins.size(), 2u);
    EXPECT_EQ(h.session->begins[1].colour, StreamColour::displayP3);
    // The display still carries the old viewer's profile, so capture is restarted in Display P3.
    EXPECT_TRUE(h.logged("Restarting capture"));
    EXPECT_FALSE(h.stream()->configuration.native);
}

TEST_F(ColourNegotiationTest, ACaptureRestartPendingKeepsTheCheckFromStartingCaptureAgain) {
    h.profiles.unreported = true;
    h.manager->colour().receivedProfile(profileNamed(L"Pending"));
    // The third failure in a row: the restart comes 4 s later, after the checks have run out.
    for (int i = 0; i < 3; ++i) {
        h.manager->captureFailed("Capture stopped: test");
    }
    const std::size_t streams = h.backend->streams.size();
    // At 2.5 s the checks have run out and the profile counts as in effect, but the restart due at
    // 4 s is still pending. The stream count must not move, or capture would start twice.
    h.advance(2.5);
    EXPECT_EQ(h.linesStartingWith("Colour: the \"Pending\"").size(), 1u);
    EXPECT_TRUE(h.manager->capturesNatively());
    EXPECT_EQ(h.backend->streams.size(), streams);
    // After three failures the restart makes a new display, whose profile is checked again on its own.
    h.advance(2);
    EXPECT_TRUE(h.logged("Restarting capture on a new virtual display"));
    ASSERT_EQ(h.backend->streams.size(), streams + 1);
    EXPECT_FALSE(h.stream()->configuration.native);
    h.advance(3);
    ASSERT_EQ(h.backend->streams.size(), streams + 2);
    EXPECT_TRUE(h.stream()->configuration.native);
}

TEST_F(ColourNegotiationTest, NoViewerNoProfile) {
    h.disconnect();
    // A profile that arrives with no viewer connected is dropped and not kept for the next one.
    receive(profileNamed(L"Late"));
    EXPECT_FALSE(h.manager->colour().viewerProfile());
    EXPECT_EQ(h.profiles.assignments, 0);
}

} // namespace
} // namespace kestrova

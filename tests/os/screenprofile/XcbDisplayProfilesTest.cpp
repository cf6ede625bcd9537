/*
 * Checks how colour profiles are put on the displays of a private Xvfb server and taken off again.
 * A profile goes to the root window property named after the display's head and, where the monitor
 * has an output, to a property of that output; the tests read both places over their own
 * connection. assign remembers what it replaced, and restore, restoreAll and destruction put that
 * back just where our profile still stands. With a state file, a later run can do the same through
 * restoreEarlierRun after the first was killed. The fixture finds the monitor and its output
 * first, since the tests name displays by monitor id.
 */
#include "os/screenprofile/XcbDisplayProfiles.h"

#include "os/display/XcbMonitors.h"
#include "os/screenprofile/ScreenProfile.h"
#include "os/x11/XcbRandr.h"
#include "os/x11/XcbReply.h"
#include "tests/support/RootProperty.h"
#include "tests/support/TempFolder.h"
#include "tests/support/XvfbServer.h"

#include <filesystem>
#include <fstream>
#include <xcb/randr.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Makes recognisable bytes: byte i is i * 31 + seed, cut to 8 bits, so seed 1 gives 1, 32, 63.
// Different seeds differ from the first byte on, which tells our profiles from a daemon's.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    }
    return bytes;
}

class XcbDisplayProfilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = test::XvfbServer::start(1280, 800);
        ASSERT_NE(server, nullptr) << "Xvfb did not start";
        connection = XcbConnection::open(server->display());
        ASSERT_TRUE(connection);
        // A client has to announce the RandR version it speaks; monitors came with 1.5.
        XcbReply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
            connection->get(), xcb_randr_query_version(connection->get(), 1, 5), nullptr));
        ASSERT_TRUE(version);
        screen = find("screen");
        ASSERT_NE(screen, 0u);
        output = outputOf(screen);
        ASSERT_NE(output, 0u) << "Xvfb's monitor shows its one output";
        profiles = XcbDisplayProfiles::open(server->display());
        ASSERT_NE(profiles, nullptr);
    }

    // The id of the monitor with this name, as the display list gives it.
    std::uint32_t find(const std::string& name) {
        const auto displays = XcbMonitors::query(*connection);
        // A failed query counts as an empty list, so the caller gets 0. Ids are atoms of monitor
        // names and 0 is no atom, so it cannot be mistaken for a display.
        for (const auto& d : displays.value_or(std::vector<DisplayInfo>{})) {
            if (d.name == name) {
                return d.id;
            }
        }
        return 0;
    }

    // Asks the server anew on each call, because adding a monitor can move the others to different
    // heads. -1 means that the display is not in the list.
    int headOf(std::uint32_t id) {
        const auto displays = XcbMonitors::query(*connection);
        for (const auto& d : displays.value_or(std::vector<DisplayInfo>{})) {
            if (d.id == id) {
                return d.head;
            }
        }
        return -1;
    }

    xcb_randr_output_t outputOf(std::uint32_t id) {
        xcb_connection_t* c = connection->get();
        XcbReply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection->root(), 1), nullptr));
        // Monitor records vary in length with their outputs, so they are walked with the iterator.
        // The first output stands for the monitor; 0 means that it has none.
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            if (it.data->name == id && xcb_randr_monitor_info_outputs_length(it.data) > 0) {
                return xcb_randr_monitor_info_outputs(it.data)[0];
            }
        }
        return 0;
    }

    // A monitor without outputs, as a virtual display without a spare output is made.
    void addMonitor(const char* name, int x, int y, int width, int height, bool primary) {
        // Zeroed, so the number of outputs is 0 and such a monitor can carry a profile on the root
        // window alone.
        xcb_randr_monitor_info_t info{};
        info.name = connection->atom(name);
        info.primary = primary ? 1 : 0;
        info.x = static_cast<std::int16_t>(x);
        info.y = static_cast<std::int16_t>(y);
        info.width = static_cast<std::uint16_t>(width);
        info.height = static_cast<std::uint16_t>(height);
        info.width_in_millimeters = 300;
        info.height_in_millimeters = 200;
        // The check waits for the server's answer, so the monitor exists once this returns. Null
        // means success; otherwise the wrapper owns the error.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            connection->get(), XcbRandr::setMonitorChecked(connection->get(), connection->root(), info)));
        ASSERT_EQ(error, nullptr);
    }

    Bytes rootProperty(int head) { return ScreenProfile::read(head, server->display()); }

    // The output's "_ICC_PROFILE"; nothing when it has none.
    std::optional<Bytes> outputProperty() {
        xcb_connection_t* c = connection->get();
        // The length is counted in units of four bytes, so this asks for up to 16 MiB and the
        // largest profile below, 4194304 bytes, comes back in one reply.
        XcbReply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
            c,
            xcb_randr_get_output_property(c, output, connection->atom("_ICC_PROFILE"), XCB_ATOM_ANY, 0,
                                          4 * 1024 * 1024, 0, 0),
            nullptr));
        // Type none means that the property does not exist, which is kept apart from one that
        // exists with no bytes.
        if (!reply || reply->type == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        const std::uint8_t* data = xcb_randr_get_output_property_data(reply.get());
        return Bytes(data, data + xcb_randr_get_output_property_data_length(reply.get()));
    }

    void setOutputProperty(const Bytes& bytes) {
        xcb_connection_t* c = connection->get();
        // Written as a daemon would write it, past the object under test, which therefore has to
        // look at the server to notice the change.
        XcbReply<xcb_generic_error_t> error(xcb_request_check(
            c, xcb_randr_change_output_property_checked(
                   c, output, connection->atom("_ICC_PROFILE"), XCB_ATOM_CARDINAL, 8, XCB_PROP_MODE_REPLACE,
                   static_cast<std::uint32_t>(bytes.size()), bytes.data())));
        ASSERT_EQ(error, nullptr);
    }

    // The server is declared first and so destroyed last: profiles goes first and can still put
    // things back on a running server.
    std::unique_ptr<test::XvfbServer> server;
    std::optional<XcbConnection> connection;
    std::uint32_t screen = 0;
    xcb_randr_output_t output = 0;
    std::unique_ptr<XcbDisplayProfiles> profiles;
};

TEST_F(XcbDisplayProfilesTest, AssignedProfileIsOnTheHeadAndTheOutputAndReadsBack) {
    const Bytes profile = pattern(600, 1);
    // has says that the display is known, not that it carries a profile; current is still empty at
    // this point.
    EXPECT_TRUE(profiles->has(screen));
    EXPECT_EQ(profiles->current(screen), std::nullopt);
    ASSERT_TRUE(profiles->assign(screen, profile));
    EXPECT_EQ(profiles->current(screen), profile);
    EXPECT_EQ(rootProperty(0), profile) << "head 0's property is \"_ICC_PROFILE\"";
    EXPECT_EQ(outputProperty(), profile);

    const Bytes other = pattern(700, 2);
    ASSERT_TRUE(profiles->assign(screen, other));
    EXPECT_EQ(profiles->current(screen), other);
    EXPECT_EQ(outputProperty(), other);

    // Profiles of the largest size the protocol carries go through whole.
    const Bytes largest = pattern(4194304, 3);
    ASSERT_TRUE(profiles->assign(screen, largest));
    EXPECT_EQ(profiles->current(screen), largest);
    EXPECT_EQ(outputProperty(), largest);
}

TEST_F(XcbDisplayProfilesTest, UnknownDisplaysGetNothing) {
    // Asking for the atom creates it, so this id is a valid atom that no monitor bears.
    const std::uint32_t unknown = connection->atom("No Such Monitor");
    EXPECT_FALSE(profiles->has(unknown));
    EXPECT_FALSE(profiles->assign(unknown, pattern(600, 1)));
    EXPECT_EQ(profiles->current(unknown), std::nullopt);
    // The refused assign must not have fallen back to the first head.
    EXPECT_TRUE(rootProperty(0).empty());
}

TEST_F(XcbDisplayProfilesTest, TeardownPutsBackWhatOursReplacedAndRemovesTheRest) {
    addMonitor("Kestrova 1", 640, 0, 640, 400, false);
    const std::uint32_t added = find("Kestrova 1");
    ASSERT_NE(added, 0u);
    const int screenHead = headOf(screen);
    const int addedHead = headOf(added);
    ASSERT_NE(screenHead, addedHead);
    // A colour daemon has given the user's own display a profile.
    const Bytes daemonsProfile = pattern(500, 7);
    // Sizes and seeds differ between the head and the output, so putting the wrong one back in
    // either place would show.
    const Bytes daemonsOutputProfile = pattern(520, 8);
    test::setRootProperty(server->display(), ScreenProfile::propertyName(screenHead), daemonsProfile);
    setOutputProperty(daemonsOutputProfile);

    const Bytes ours = pattern(600, 1);
    ASSERT_TRUE(profiles->assign(screen, ours));
    ASSERT_TRUE(profiles->assign(added, ours));
    EXPECT_EQ(rootProperty(screenHead), ours);
    EXPECT_EQ(rootProperty(addedHead), ours);
    EXPECT_EQ(outputProperty(), ours);

    // No restore is called: destroying the object has to do it.
    profiles.reset();
    EXPECT_EQ(rootProperty(screenHead), daemonsProfile);
    EXPECT_EQ(outputProperty(), daemonsOutputProfile);
    EXPECT_TRUE(rootProperty(addedHead).empty()) << "a head that had no profile has none again";
}

TEST_F(XcbDisplayProfilesTest, RestoringOneDisplayLeavesTheOthersAndWhatOthersChanged) {
    addMonitor("Kestrova 1", 640, 0, 640, 400, false);
    const std::uint32_t added = find("Kestrova 1");
    const Bytes ours = pattern(600, 1);
    ASSERT_TRUE(profiles->assign(screen, ours));
    ASSERT_TRUE(profiles->assign(added, ours));

    // The added display had no profile before, so restoring it means removing the property; the
    // other display's record must stay.
    profiles->restore(added);
    EXPECT_TRUE(rootProperty(headOf(added)).empty());
    EXPECT_EQ(profiles->current(screen), ours);

    // A colour daemon sets its own after ours: ours is not current, and teardown leaves the daemon's.
    const Bytes daemons = pattern(640, 9);
    // Just the root property changes hands; the output keeps ours. The two places are judged
    // apart, so restoreAll leaves the first and removes the second.
    test::setRootProperty(server->display(), ScreenProfile::propertyName(headOf(screen)), daemons);
    EXPECT_EQ(profiles->current(screen), daemons);
    profiles->restoreAll();
    EXPECT_EQ(rootProperty(headOf(screen)), daemons);
    EXPECT_EQ(outputProperty(), std::nullopt) << "the output still held ours, so it is removed";
}

TEST_F(XcbDisplayProfilesTest, TheHeadIsWorkedOutAfreshEachTime) {
    addMonitor("Kestrova 1", 640, 0, 640, 400, false);
    const std::uint32_t added = find("Kestrova 1");
    const int before = headOf(added);
    const Bytes ours = pattern(600, 1);
    ASSERT_TRUE(profiles->assign(added, ours));
    EXPECT_EQ(rootProperty(before), ours);

    // A new monitor made primary comes first, and moves the others along.
    addMonitor("Kestrova 2", 0, 400, 640, 400, true);
    const int after = headOf(added);
    ASSERT_NE(after, before) << "the list order did not change, so this shows nothing";
    // current reads the head where the display is now, which does not hold the profile assigned
    // under its former number.
    EXPECT_NE(profiles->current(added), ours) << "read from the head it is at now";

    // Assigning again has to clean up as well: ours goes on the new head and comes off the old
    // one, where it would colour the wrong display.
    ASSERT_TRUE(profiles->assign(added, ours));
    EXPECT_EQ(rootProperty(after), ours);
    EXPECT_EQ(profiles->current(added), ours);
    EXPECT_TRUE(rootProperty(before).empty()) << "the old head describes another display now";
}

TEST_F(XcbDisplayProfilesTest, AGoneServerRefusesQuietly) {
    server->kill();
    // The id is still the right one, so the refusals come from the lost connection. restoreAll has
    // records of nothing here and must simply return.
    EXPECT_FALSE(profiles->has(screen));
    EXPECT_FALSE(profiles->assign(screen, pattern(600, 1)));
    EXPECT_EQ(profiles->current(screen), std::nullopt);
    profiles->restoreAll();
    EXPECT_EQ(XcbDisplayProfiles::open(server->display()), nullptr);
}

// A killed program never restores: the next start reads what it replaced from the state file.
class XcbDisplayProfilesAfterACrashTest : public XcbDisplayProfilesTest {
protected:
    // Opening does not restore by itself; the tests call restoreEarlierRun. The notice handler is
    // set in between, so what that call reports is heard.
    std::unique_ptr<XcbDisplayProfiles> openWithState() {
        auto opened = XcbDisplayProfiles::open(server->display(), stateFile);
        if (opened) {
            opened->onNotice = [this](const std::string& line) { notices.push_back(line); };
        }
        return opened;
    }

    test::TempFolder folder;
    // Built from folder, which must therefore stay declared above it. No test creates the folders
    // before a normal run; assign makes them along with the file.
    std::filesystem::path stateFile = folder.path() / "state" / "Kestrova" / "display-profiles";
    std::vector<std::string> notices;
};

TEST_F(XcbDisplayProfilesAfterACrashTest, TheNextStartPutsBackOnlyWhereOursIsStillThere) {
    const int head = headOf(screen);
    const Bytes daemonsProfile = pattern(500, 7);
    const Bytes daemonsOutputProfile = pattern(520, 8);
    test::setRootProperty(server->display(), ScreenProfile::propertyName(head), daemonsProfile);
    setOutputProperty(daemonsOutputProfile);

    // The run that is killed: it stays open (as the killed process would, without restoring) until the
    // next start has put things back.
    auto killed = openWithState();
    ASSERT_NE(killed, nullptr);
    const Bytes ours = pattern(600, 1);
    ASSERT_TRUE(killed->assign(screen, ours));
    ASSERT_TRUE(std::filesystem::exists(stateFile)) << "kept before the profile went on";
    // The mask leaves the permission bits alone: the owner may read and write, nobody else may do
    // anything.
    EXPECT_EQ(std::filesystem::status(stateFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // After the kill a colour daemon gives the output a profile of its own.
    const Bytes daemonsLater = pattern(530, 9);
    setOutputProperty(daemonsLater);

    auto next = openWithState();
    ASSERT_NE(next, nullptr);
    // The head still holds ours, so the daemon's former profile returns; the output has changed
    // since and is left. One was put back, and the notice says 1.
    next->restoreEarlierRun();
    EXPECT_EQ(rootProperty(head), daemonsProfile);
    EXPECT_EQ(outputProperty(), daemonsLater) << "the daemon's newer profile is left alone";
    EXPECT_FALSE(std::filesystem::exists(stateFile));
    EXPECT_EQ(notices,
              std::vector<std::string>{"Colour: put back 1 display profile an earlier run left behind"});

    // Only once: a second start finds nothing to do.
    next->restoreEarlierRun();
    EXPECT_EQ(notices.size(), 1U);
    // The first object's own teardown runs now, with its record still in memory. The head no
    // longer holds its profile, so it must leave the daemon's there.
    killed.reset();
    EXPECT_EQ(rootProperty(head), daemonsProfile);
}

TEST_F(XcbDisplayProfilesAfterACrashTest, AProfileWithoutAFormerValueIsRemovedAndARunThatEndsLeavesNoState) {
    auto killed = openWithState();
    ASSERT_NE(killed, nullptr);
    ASSERT_TRUE(killed->assign(screen, pattern(600, 1)));
    auto next = openWithState();
    next->restoreEarlierRun();
    EXPECT_TRUE(rootProperty(headOf(screen)).empty());
    EXPECT_EQ(outputProperty(), std::nullopt);

    // After the earlier run is settled, a new assignment starts a fresh state file; restoring the
    // last display takes the file away again.
    ASSERT_TRUE(next->assign(screen, pattern(610, 2)));
    EXPECT_TRUE(std::filesystem::exists(stateFile));
    next->restore(screen);
    EXPECT_FALSE(std::filesystem::exists(stateFile)) << "nothing of ours is on the server";
    killed.reset();
}

TEST_F(XcbDisplayProfilesAfterACrashTest, StateThatCannotBeKeptOrReadIsToldAndTheProfileStillGoesOn) {
    // A file where the folder belongs: no state file can be made, not even by root.
    std::filesystem::create_directories(stateFile.parent_path().parent_path());
    std::ofstream(stateFile.parent_path()) << "in the way\n";
    auto blocked = openWithState();
    ASSERT_NE(blocked, nullptr);
    // Keeping the state is a precaution, so its failure costs one notice and not the profile.
    ASSERT_TRUE(blocked->assign(screen, pattern(600, 1)));
    ASSERT_EQ(notices.size(), 1U);
    // Compared up to the bracket, since the reason that follows is the system's wording.
    EXPECT_TRUE(notices[0].starts_with("Colour: could not keep the replaced display profiles in " +
                                       stateFile.string() + " ("))
        << notices[0];
    EXPECT_EQ(rootProperty(headOf(screen)), pattern(600, 1));
    // Puts back what this object assigned, so the check at the end of the test starts from a head
    // without a profile.
    blocked.reset();
    notices.clear();

    std::filesystem::remove(stateFile.parent_path());
    std::filesystem::create_directories(stateFile.parent_path());
    // One text is foreign from its first byte; the other has a fitting first line and then a
    // single byte, so the contents are checked beyond the heading.
    for (const std::string& broken :
         {std::string("not ours"), std::string("kestrova display profiles 1\n\x05")}) {
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // it is read.
        std::ofstream(stateFile, std::ios::binary) << broken;
        auto next = openWithState();
        next->restoreEarlierRun();
        EXPECT_FALSE(std::filesystem::exists(stateFile));
    }
    // One notice for each broken file. Neither may lead to a change on the server, and both files
    // are removed, so a later start does not stumble over them again.
    EXPECT_EQ(notices.size(), 2U);
    EXPECT_TRUE(rootProperty(headOf(screen)).empty());
}

} // namespace
} // namespace kestrova

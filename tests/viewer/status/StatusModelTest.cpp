/*
 * Drives StatusModel with client states, a fake machine and a virtual clock, then checks the page,
 * the link chips, the Thunderbolt hint and the change signal. States go in through apply(), where
 * an error page can stick and absorb later reconnecting states, or through show(), which puts up a
 * page directly. Link facts reach the model only when it probes: on construction, on
 * refreshLinks(), or when a page with chips is shown. Tests therefore change the machine or clock
 * first and trigger a probe afterwards.
 */
#include "viewer/status/StatusModel.h"

#include "core/platform/Brand.h"
#include "tests/fakes/FakeSysfs.h"
#include "tests/fakes/VirtualClock.h"

#include <QSignalSpy>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Reason = Goodbye::Reason;
using Address = InterfaceFacts::Address;

// The model over a fake machine whose addresses and Thunderbolt carrier the test changes as it goes.
class StatusModelTest : public ::testing::Test {
protected:
    // The lambda reads addresses_ through this at each probe, so a test can add or clear addresses
    // after the model exists. The Thunderbolt port is present from the start but has no carrier,
    // so it yields neither a chip nor a hint.
    StatusModelTest() : links_(InterfaceFacts(sysfs_.net()), [this] { return addresses_; }) {
        sysfs_.add("eth0", 1, 2).device("eth0", "e1000e");
        sysfs_.add("thunderbolt0", 1, 4)
            .device("thunderbolt0", "thunderbolt-net")
            .write("thunderbolt0", "carrier", "0");
    }

    // Changes only the fake machine; the model notices at its next probe. Without an address the
    // cable looks like a bridge that is off, with one it looks like a ready link.
    void plugThunderbolt(bool withAddress) {
        sysfs_.write("thunderbolt0", "carrier", "1");
        if (withAddress) {
            addresses_.push_back({"thunderbolt0", true, "169.254.3.4", true, true, false});
        }
    }

    static std::vector<std::string> texts(const StatusModel& model) {
        std::vector<std::string> shown;
        for (const auto& chip : model.links().chips) {
            shown.push_back(chip.text.toStdString());
        }
        return shown;
    }

    // Must stay declared before links_, whose initializer calls sysfs_.net(); members are built in
    // declaration order.
    test::FakeSysfs sysfs_;
    std::vector<Address> addresses_{{"eth0", true, "10.0.0.2", true, true, false}};
    // Starting at 1000 gives the tests a known base: a cable first seen before any advance is
    // recorded as off since 1000.
    VirtualClock clock_{1000};
    LocalLinks links_;
};

// The detail text and its visibility are checked separately, because a sticky page can update its
// detail while keeping it hidden.
struct StickyCase {
    const char* name;
    std::vector<ClientState> states;
    const char* title;
    const char* detail;
    bool detailVisible;
    bool sticky;
};

// The reconnecting text takes its name from the sticky page and not from the incoming state: after
// Studio refuses, connecting to Attic still gives "Reconnecting to Studio…". Searching and
// connecting leave an error page's title alone, whereas another error, paired or streaming
// replaces the page.
TEST_F(StatusModelTest, ErrorPagesStayWhileTheClientReconnects) {
    const StickyCase cases[] = {
        {"lost, then searching and connecting: the lost page says whom it reconnects to",
         {ClientState::lost("Studio", "Connection lost: reset"), ClientState::searching(),
          ClientState::connecting("Studio", "Ethernet")},
         "Lost the connection to Studio",
         "Reconnecting to Studio\u2026",
         true,
         true},
        {"lost, reconnecting, then paired: the sticky page gives way",
         {ClientState::lost("Studio", "x"), ClientState::searching(), ClientState::paired("Studio")},
         "Paired with Studio",
         "",
         false,
         false},
        {"paused, then searching: nothing changes, detail included",
         {ClientState::stopped("Studio", Reason::paused), ClientState::searching()},
         "Streaming is paused",
         "",
         false,
         true},
        {"asleep, then connecting: the detail changes but stays hidden",
         {ClientState::stopped("Studio", Reason::sleeping), ClientState::connecting("Studio", std::nullopt)},
         "Studio is asleep",
         "Reconnecting to Studio\u2026",
         false,
         true},
        {"refused, then connecting elsewhere: the refusal stays",
         {ClientState::refused("Studio", "No."), ClientState::connecting("Attic", std::nullopt)},
         "Can\u2019t show Studio\u2019s screen",
         "Reconnecting to Studio\u2026",
         false,
         true},
        {"an error replaces an earlier one",
         {ClientState::lost("Studio", "x"), ClientState::hostTooOld("Attic"), ClientState::searching()},
         "Kestrova on Attic needs updating",
         "Reconnecting to Attic\u2026",
         false,
         true},
        {"streaming ends the sticky page",
         {ClientState::stopped("Studio", Reason::quitting), ClientState::streaming("Studio", "Ethernet"),
          ClientState::searching()},
         "Looking for your Mac",
         "",
         false,
         false},
        {"without an error, searching shows itself",
         {ClientState::paired("Studio"), ClientState::searching()},
         "Looking for your Mac",
         "",
         false,
         false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // A new model for each row keeps one row's sticky page from leaking into the next.
        StatusModel model(links_, clock_);
        for (const auto& state : row.states) {
            model.apply(state);
        }
        EXPECT_EQ(model.page().title.toStdString(), row.title);
        EXPECT_EQ(model.page().detail.toStdString(), row.detail);
        EXPECT_EQ(model.page().detailVisible, row.detailVisible);
        EXPECT_EQ(model.sticky().has_value(), row.sticky);
    }
}

// With the sticky state cleared, searching shows its own page instead of being absorbed as a
// reconnect to Studio. The code page itself does not stick either, so searching replaces it.
TEST_F(StatusModelTest, ThePairingCodeReplacesAnErrorPageOnceTheStickyStateIsCleared) {
    StatusModel model(links_, clock_);
    model.apply(ClientState::lost("Studio", "x"));
    model.clearSticky();
    model.show(StatusContent::Code{"605172", "Studio"});
    model.apply(ClientState::searching());
    EXPECT_EQ(model.page().title.toStdString(), "Looking for your Mac");
}

TEST_F(StatusModelTest, EachOperationThatChangesThePageSignalsOnce) {
    StatusModel model(links_, clock_);
    // Attached after construction, so the spy counts only what the operations below emit.
    QSignalSpy changed(&model, &StatusModel::changed);
    model.apply(ClientState::stopped("Studio", Reason::paused));
    model.apply(ClientState::searching()); // paused: nothing at all
    model.refreshLinks();                  // chips hidden on the paused page
    EXPECT_EQ(changed.count(), 1);
    // Two more signals come from here: one for the lost page and one when searching turns its
    // detail from "x" into the reconnecting text. Connecting yields that same text and the links
    // are unchanged, so the total stops at 3.
    model.apply(ClientState::lost("Studio", "x"));
    model.apply(ClientState::searching());
    model.apply(ClientState::connecting("Studio", std::nullopt)); // same detail again
    model.refreshLinks();                                         // same links
    EXPECT_EQ(changed.count(), 3);
}

// The cable is first seen at 1000. At 1005 only five seconds have passed and nothing shows; at
// 1006 the hint and the "off" chip appear together, so the six-second limit is inclusive. Once the
// port has an address, the next probe clears the start time as well, and a later outage would
// begin its wait anew.
TEST_F(StatusModelTest, TheThunderboltHintWaitsSixSecondsAndGoesWithTheBridge) {
    StatusModel model(links_, clock_);
    EXPECT_EQ(texts(model), std::vector<std::string>{"Ethernet ready"});

    plugThunderbolt(false);
    model.refreshLinks();
    EXPECT_EQ(model.bridgeOffSince(), 1000);
    clock_.advance(5);
    model.refreshLinks();
    EXPECT_FALSE(model.links().hintVisible);
    EXPECT_EQ(texts(model), std::vector<std::string>{"Ethernet ready"});

    clock_.advance(1);
    model.refreshLinks();
    EXPECT_TRUE(model.links().hintVisible);
    EXPECT_EQ(texts(model), (std::vector<std::string>{"Thunderbolt Bridge off", "Ethernet ready"}));
    EXPECT_EQ(model.links().chips.front().colour, Brand::Colour::caution);

    addresses_.push_back({"thunderbolt0", true, "169.254.3.4", true, true, false});
    clock_.advance(2);
    model.refreshLinks();
    EXPECT_FALSE(model.links().hintVisible);
    EXPECT_FALSE(model.bridgeOffSince().has_value());
    EXPECT_EQ(texts(model), (std::vector<std::string>{"Thunderbolt Bridge ready", "Ethernet ready"}));
}

// The start time survives a page without chips: the hint is hidden there, but the cable was seen
// at 1000 and the clock reads 1007, so the next probe finds the wait already over.
TEST_F(StatusModelTest, ShowingAPageHidesTheHintUntilTheNextProbeFindsItDue) {
    StatusModel model(links_, clock_);
    plugThunderbolt(false);
    model.refreshLinks();
    clock_.advance(7);
    model.show(ClientState::pairing("Studio")); // no chips: no probe
    EXPECT_FALSE(model.links().hintVisible);
    model.show(ClientState::searching()); // chips: probed at once, the cable seen 7 s ago
    EXPECT_TRUE(model.links().hintVisible);
}

// The switch is set before the model is built because the constructor already probes. The start
// time is put ten seconds back, 990 instead of 1000, which is past the six-second wait, so the
// hint needs no clock advance.
TEST_F(StatusModelTest, ThePreviewShowsTheHintAtOnce) {
    links_.setPretendBridgeOff(true);
    plugThunderbolt(true);
    StatusModel model(links_, clock_);
    EXPECT_TRUE(model.links().hintVisible);
    EXPECT_EQ(model.bridgeOffSince(), 990);
    EXPECT_EQ(texts(model), (std::vector<std::string>{"Thunderbolt Bridge off", "Ethernet ready"}));
}

TEST_F(StatusModelTest, NoLinksAtAllIsOneProblemChip) {
    addresses_.clear();
    StatusModel model(links_, clock_);
    // ASSERT rather than EXPECT, since front() on an empty chip list would be undefined behaviour.
    ASSERT_EQ(texts(model), std::vector<std::string>{"No network connection"});
    EXPECT_EQ(model.links().chips.front().colour, Brand::Colour::problem);
    EXPECT_FALSE(model.links().hintVisible);
}

} // namespace
} // namespace kestrova

/*
 * Checks, without building a widget, the texts and visibility flags that StatusPage::of derives
 * from a StatusContent. A table of named rows drives the main test: the loop turns a row's content
 * into a page and compares it with the row field by field. Two smaller tests cover the grouping of
 * a pairing code and the cleaning of a name that comes from the other Mac. The tests share no
 * state, so their order does not matter.
 */
#include "viewer/status/StatusPage.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Reason = Goodbye::Reason;

// The rows use designated initializers, which must follow the order of these fields. A row that
// leaves out chips expects them hidden, but title and message must be given, since a null pointer
// cannot be compared with a std::string.
struct PageCase {
    const char* name;
    // Built implicitly from a ClientState or from one of the nested types such as Code, so both
    // kinds of content share one table.
    StatusContent content;
    const char* title;
    const char* message;
    bool chips;
    const char* detail = nullptr; // shown only when set
    const char* code = nullptr;   // shown only when set
};

TEST(StatusPageTest, EveryContentHasItsTextsAndParts) {
    // Among the stop reasons only paused hides the chips. A link named while connecting appears in
    // the message, but streaming drops the link it is given. Refused and update failed pass their
    // reason on unchanged, straight apostrophe included, while the page's own texts use the curly
    // one.
    const PageCase cases[] = {
        {.name = "searching",
         .content = ClientState::searching(),
         .title = "Looking for your Mac",
         .message = "Connect this iMac to your Mac with a Thunderbolt or Ethernet cable, and open Kestrova "
                    "on that Mac.",
         .chips = true},
        {.name = "connecting over a link",
         .content = ClientState::connecting("Studio", "Thunderbolt Bridge"),
         .title = "Connecting to Studio",
         .message = "Over Thunderbolt Bridge.",
         .chips = true},
        {.name = "connecting, link unknown",
         .content = ClientState::connecting("Studio", std::nullopt),
         .title = "Connecting to Studio",
         .message = "",
         .chips = true},
        {.name = "pairing",
         .content = ClientState::pairing("Studio"),
         .title = "Pairing with Studio",
         .message = "Getting a code from Studio\u2026",
         .chips = false},
        {.name = "paired",
         .content = ClientState::paired("Studio"),
         .title = "Paired with Studio",
         .message = "Starting the picture\u2026",
         .chips = false},
        {.name = "streaming",
         .content = ClientState::streaming("Studio", "Ethernet"),
         .title = "Showing Studio",
         .message = "",
         .chips = false},
        {.name = "stopped for another reason",
         .content = ClientState::stopped("Studio", Reason::other),
         .title = "Studio stopped the picture",
         .message = "",
         .chips = true},
        {.name = "paused",
         .content = ClientState::stopped("Studio", Reason::paused),
         .title = "Streaming is paused",
         .message = "Turn it back on from Kestrova in the menu bar on Studio.",
         .chips = false},
        {.name = "asleep",
         .content = ClientState::stopped("Studio", Reason::sleeping),
         .title = "Studio is asleep",
         .message = "The picture comes back when it wakes.",
         .chips = true},
        {.name = "quit",
         .content = ClientState::stopped("Studio", Reason::quitting),
         .title = "Kestrova was quit on Studio",
         .message = "Open it on that Mac to see its screen here again.",
         .chips = true},
        {.name = "replaced",
         .content = ClientState::stopped("Studio", Reason::replaced),
         .title = "Another display took over",
         .message = "Studio is showing its screen on another iMac.",
         .chips = true},
        {.name = "lost: the loss message stays off the page",
         .content = ClientState::lost("Studio", "Connection lost: reset by peer"),
         .title = "Lost the connection to Studio",
         .message = "Check the cable between the two Macs.",
         .chips = true,
         .detail = "Reconnecting\u2026"},
        {.name = "refused",
         .content = ClientState::refused("Studio", "Pairing was declined on Studio."),
         .title = "Can\u2019t show Studio\u2019s screen",
         .message = "Pairing was declined on Studio.",
         .chips = true},
        {.name = "host too old",
         .content = ClientState::hostTooOld("Studio"),
         .title = "Kestrova on Studio needs updating",
         .message =
             "This iMac has a newer Kestrova Viewer. Update Kestrova on that Mac and this screen connects "
             "by itself.",
         .chips = true},
        {.name = "pairing code",
         .content = StatusContent::Code{"605172", "Studio"},
         .title = "Pair with Studio",
         .message = "On Studio, type this code into the Kestrova prompt.",
         .chips = false,
         .code = "605 172"},
        {.name = "update failed",
         .content = StatusContent::UpdateFailed{"Couldn't unpack the update"},
         .title = "Couldn\u2019t update Kestrova Viewer",
         .message = "Couldn't unpack the update",
         .chips = true},
        {.name = "updating",
         .content = StatusContent::Updating{},
         .title = "Updating Kestrova Viewer",
         .message = "This takes a few seconds, then it opens again by itself.",
         .chips = false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        const StatusPage page = StatusPage::of(row.content);
        EXPECT_EQ(page.title.toStdString(), row.title);
        EXPECT_EQ(page.message.toStdString(), row.message);
        EXPECT_EQ(page.chipsVisible, row.chips);
        // A null detail is itself an expectation: the part must be hidden. Only the lost row sets
        // it, so only there must detailVisible be true.
        EXPECT_EQ(page.detailVisible, row.detail != nullptr);
        if (row.detail) {
            EXPECT_EQ(page.detail.toStdString(), row.detail);
        }
        EXPECT_EQ(page.codeVisible, row.code != nullptr);
        // The text is compared only when the row has one, as a std::string must not be compared
        // with a null pointer.
        if (row.code) {
            EXPECT_EQ(page.code.toStdString(), row.code);
        }
    }
}

TEST(StatusPageTest, APairingCodeIsSplitIntoTwoGroupsOfThree) {
    EXPECT_EQ(StatusPage::spacedCode("605172").toStdString(), "605 172");
    // The code is text, not a number: read as a number, 000042 would shrink to 42 and lose its
    // first group.
    EXPECT_EQ(StatusPage::spacedCode("000042").toStdString(), "000 042");
    // A code that is not six characters long comes back unchanged instead of being split unevenly.
    EXPECT_EQ(StatusPage::spacedCode("1234").toStdString(), "1234");
}

TEST(StatusPageTest, ANameCannotBreakOrReorderThePage) {
    // The newline must become a space, so the title stays on one line, and U+202E must vanish, as
    // it would make the text after it display from right to left. The escape takes exactly four
    // hex digits, so "gnp.exe" is ordinary text.
    const StatusPage page = StatusPage::of(ClientState::paired("Evil\nline\u202Egnp.exe"));
    EXPECT_EQ(page.title.toStdString(), "Paired with Evil linegnp.exe");
    EXPECT_EQ(StatusPage::reconnectingTo("Studio").toStdString(), "Reconnecting to Studio\u2026");
}

} // namespace
} // namespace kestrova

/*
 * Maps each preview name to the status content it should display and to three flags, by way of
 * PreviewState::of. A table gives the content and the shown flag, while the other two flags are
 * derived from the name, since each belongs to a single preview.
 */
#include "viewer/app/PreviewState.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

struct Case {
    const char* value;
    // Rows fill this from a ClientState or directly from a StatusContent alternative, so both
    // convert to the same type for the comparison.
    StatusContent content;
    // True for the code and updating rows alone.
    bool shown;
};

TEST(PreviewStateTest, EachValueShowsItsSampleState) {
    const std::string mini = "Mac mini";
    const std::vector<Case> cases = {
        {"connecting", ClientState::connecting(mini, "Thunderbolt Bridge"), false},
        {"pairing", ClientState::pairing(mini), false},
        {"code", StatusContent::Code{"605172", mini}, true},
        {"paired", ClientState::paired(mini), false},
        {"paused", ClientState::stopped(mini, Goodbye::Reason::paused), false},
        {"asleep", ClientState::stopped(mini, Goodbye::Reason::sleeping), false},
        {"quit", ClientState::stopped(mini, Goodbye::Reason::quitting), false},
        {"replaced", ClientState::stopped(mini, Goodbye::Reason::replaced), false},
        {"lost", ClientState::lost(mini, "The host stopped responding"), false},
        {"declined", ClientState::refused(mini, "Pairing was declined on Mac mini."), false},
        {"old", ClientState::hostTooOld(mini), false},
        {"updating", StatusContent::Updating{}, true},
        {"thunderbolt", ClientState::searching(), false},
        {"anything else", ClientState::searching(), false},
        {"", ClientState::searching(), false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.value);
        // Unknown and empty names fall back to the searching state instead of failing.
        const PreviewState preview = PreviewState::of(row.value);
        EXPECT_EQ(preview.content, row.content);
        EXPECT_EQ(preview.shown, row.shown);
        // The std::string is needed here: comparing two const char pointers would compare
        // addresses, not text.
        EXPECT_EQ(preview.clearSticky, std::string(row.value) == "code");
        EXPECT_EQ(preview.pretendBridgeOff, std::string(row.value) == "thunderbolt");
    }
}

} // namespace
} // namespace kestrova

/*
 * Checks how a display session passes a viewer's arrival, departure and errors on to the
 * pipeline's status and to the sound and studio callbacks. Status changes travel through the main
 * queue, so the tests read them with shown(), which first runs what is due. A separate table test
 * covers the capture permission, which is decided from environment variables.
 */
#include "host/controller/PipelineDisplaySession.h"

#include "os/capture/SessionCapturePermission.h"
#include "tests/host/session/PipelineHarness.h"

#include <map>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

class PipelineDisplaySessionTest : public ::testing::Test {
protected:
    // Both callbacks record into the fixture. updateStudio is left to the departure test, which
    // counts it itself.
    void SetUp() override {
        session.setViewerWantsAudio = [this](bool wants) { wantsAudio.push_back(wants); };
        session.updateAudio = [this] { ++audioUpdates; };
    }

    // The status as the interface last saw it.
    HostStatus shown() {
        // Without this, a change just made would still be queued and the previous status would be
        // returned. Before any delivery the result is a default status.
        h.main.runDue();
        return h.statuses.empty() ? HostStatus{} : h.statuses.back();
    }

    test::PipelineHarness h;
    // Declared after the harness because it is built from the harness's pipeline and target; it is
    // also destroyed before them.
    PipelineDisplaySession session{h.pipeline, h.target};
    std::vector<bool> wantsAudio;
    int audioUpdates = 0;
};

TEST_F(PipelineDisplaySessionTest, AnArrivalNamesTheViewerAndGivesItsStream) {
    // Leaves an old error in the status, so the empty error checked below shows that an arrival
    // clears it.
    h.pipeline->report("Capture stopped: earlier");
    Hello hello;
    hello.pixelWidth = 2560;
    hello.pixelHeight = 1440;
    hello.name = "Study iMac";
    hello.features = {ViewerFeatures::audio, ViewerFeatures::studio};
    const auto arrival = session.viewerArrived(hello);

    EXPECT_EQ(arrival.token, 77u);
    EXPECT_EQ(arrival.viewerKey, std::nullopt);
    // Comparing the whole list checks the number of calls too: one, with true, since the hello
    // offers audio.
    EXPECT_EQ(wantsAudio, std::vector<bool>{true});
    const HostStatus status = shown();
    EXPECT_EQ(status.viewer, std::optional<std::string>("Study iMac"));
    EXPECT_EQ(status.link, std::optional<std::string>("This Mac"));
    EXPECT_EQ(status.resolution, "2560\u00D71440");
    EXPECT_EQ(status.error, std::nullopt);
    EXPECT_FALSE(h.pipeline->isStreaming());
}

TEST_F(PipelineDisplaySessionTest, ADepartureFollowsWithSoundAndStudioAndForgetsTheViewer) {
    Hello hello;
    hello.name = "Study iMac";
    session.viewerArrived(hello);
    // Set by hand so that the departure has a profile to clear.
    h.pipeline->status().colourProfile = "iMac";
    int studioUpdates = 0;
    session.updateStudio = [&] { ++studioUpdates; };
    session.viewerLeft();
    EXPECT_EQ(audioUpdates, 1);
    EXPECT_EQ(studioUpdates, 1);
    const HostStatus status = shown();
    EXPECT_EQ(status.viewer, std::nullopt);
    EXPECT_EQ(status.link, std::nullopt);
    EXPECT_EQ(status.colourProfile, std::nullopt);
}

TEST_F(PipelineDisplaySessionTest, OnlyTheStreamThatAskedIsClosed) {
    // The harness's stream has token 77, so a request carrying 5 belongs to another stream and
    // must close nothing.
    session.closeStream(5);
    EXPECT_EQ(h.target->closes, 0);
    session.closeStream(77);
    EXPECT_EQ(h.target->closes, 1);
}

TEST_F(PipelineDisplaySessionTest, ErrorsAndTheMirroredNameReachTheStatus) {
    session.report("Capture stopped: test");
    EXPECT_EQ(shown().error, std::optional<std::string>("Capture stopped: test"));
    // An error is cleared by its exact text, so a late all-clear for one problem cannot wipe out
    // another.
    session.clearError("Capture stopped: other");
    EXPECT_EQ(shown().error, std::optional<std::string>("Capture stopped: test"));
    session.clearError("Capture stopped: test");
    EXPECT_EQ(shown().error, std::nullopt);

    session.setMirroredDisplay("Studio Screen");
    EXPECT_EQ(shown().mirroredDisplay, std::optional<std::string>("Studio Screen"));
    // Taken after shown() has emptied the queue. Setting the same name again must not add a
    // delivery.
    const std::size_t deliveries = h.statuses.size();
    session.setMirroredDisplay("Studio Screen");
    EXPECT_EQ(shown().mirroredDisplay, std::optional<std::string>("Studio Screen"));
    EXPECT_EQ(h.statuses.size(), deliveries);
    session.setMirroredDisplay(std::nullopt);
    EXPECT_EQ(shown().mirroredDisplay, std::nullopt);
}

TEST(SessionCapturePermissionTest, RefusesWaylandSessionsOnly) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        bool granted;
    };
    // A Wayland socket outweighs a session type of x11, an empty socket variable counts as unset,
    // and an environment that says nothing is granted.
    const std::vector<Case> cases{
        {"X11 session", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, true},
        {"nothing said", {}, true},
        {"Wayland session", {{"XDG_SESSION_TYPE", "wayland"}}, false},
        {"Wayland socket", {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}}, false},
        {"empty Wayland socket", {{"WAYLAND_DISPLAY", ""}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The lookup reads the row's map instead of the process environment, and keeps a missing
        // variable (nullopt) apart from an empty one.
        SessionCapturePermission permission([&](const char* name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) {
                return std::nullopt;
            }
            return found->second;
        });
        EXPECT_EQ(permission.granted(), c.granted);
        if (c.granted) {
            EXPECT_EQ(permission.unsupported(), std::nullopt);
        } else {
            EXPECT_EQ(permission.unsupported(),
                      std::optional<std::string>(SessionCapturePermission::waylandText));
        }
    }
}

} // namespace
} // namespace kestrova

/*
 * Runs HostModel against fakes for the platform, the confirmer, the controller and the updater.
 * The model reads system facts when it is created and when it refreshes, passes switch changes on
 * to the service behind them, and announces changes through changed(). The fakes count reads and
 * record calls, which is how the tests tell a refresh from a plain status update. Questions stay
 * open in the confirmer until a test answers them, and a preview supplies values where there is no
 * controller or updater.
 */
#include "host/app/HostModel.h"

#include "tests/fakes/FakeConfirmer.h"
#include "tests/fakes/FakeControllerPort.h"
#include "tests/fakes/FakeHostPlatform.h"
#include "tests/fakes/FakeUpdater.h"

#include <QSignalSpy>
#include <memory>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakeConfirmer;
using test::FakeControllerPort;
using test::FakeHostPlatform;
using test::FakeUpdater;

// The id fills a 32-byte key, so peers with different ids have different keys, and id 1 is what
// shows up in the controller's log as "forgetViewer 1".
PairingStore::Peer peer(std::uint8_t id, std::string name, double date) {
    return {std::vector<std::uint8_t>(32, id), std::move(name), date};
}

// Name and key are separate options, so that a status can have a name without a key. The frame
// rate is there to vary a status without changing the viewer.
HostStatus viewerStatus(std::optional<std::string> viewer, std::optional<std::uint8_t> key, int fps = 60) {
    HostStatus status;
    status.viewer = std::move(viewer);
    if (key) {
        status.viewerKey = std::vector<std::uint8_t>(32, *key);
    }
    status.fps = fps;
    return status;
}

class HostModelTest : public ::testing::Test {
protected:
    // A null controller or updater means that the service is not there; the platform and the
    // confirmer are passed in both cases.
    std::unique_ptr<HostModel> make(bool withController, bool withUpdater = false,
                                    std::optional<std::string> startError = std::nullopt) {
        return std::make_unique<HostModel>(HostModel::Services{platform, confirmer,
                                                               withController ? &controller : nullptr,
                                                               withUpdater ? &updater : nullptr},
                                           std::move(startError));
    }

    // GoogleTest builds a new fixture for each TEST_F but not for each case in a loop, so the
    // loops below reset the counters and logs they compare.
    FakeHostPlatform platform;
    FakeConfirmer confirmer;
    FakeControllerPort controller;
    FakeUpdater updater;
};

TEST_F(HostModelTest, StartsEmptyAndReadsTheSystemOnce) {
    platform.loginItem = true;
    platform.captureAllowed = false;
    controller.peers = {peer(1, "Studio iMac", 10)};
    const auto model = make(true);
    EXPECT_EQ(model->status(), HostStatus{});
    EXPECT_TRUE(model->openAtLogin());
    EXPECT_FALSE(model->screenRecordingAllowed());
    EXPECT_EQ(model->section(), HostSection::general);
    EXPECT_TRUE(model->compression());
    EXPECT_EQ(model->paired().size(), 1u);
    // Creation itself reads the capture permission and the login item once, so later counts have
    // to allow for it.
    EXPECT_EQ(platform.captureReads, 1);
    EXPECT_EQ(platform.loginReads, 1);
    EXPECT_TRUE(controller.calls.empty()) << "compression is not pushed to the controller at creation";
    EXPECT_FALSE(model->onShowSettings);
    EXPECT_FALSE(model->onClosePanel);
}

// The viewer is its name and its key together, and a refresh follows when either changes. The
// model starts with nobody, so a first status with a viewer counts as a change and an empty one
// doesn't.
TEST_F(HostModelTest, ShowRefreshesOnlyWhenTheViewerChanges) {
    struct Case {
        const char* name;
        std::vector<HostStatus> statuses;
        int refreshes;
    };
    const Case cases[] = {
        {"the same viewer twice: only when it appeared",
         {viewerStatus("Studio", 1), viewerStatus("Studio", 1, 30)},
         1},
        {"the same key under a new name", {viewerStatus("Studio", 1), viewerStatus("Desk", 1)}, 2},
        {"another key under the same name", {viewerStatus("Studio", 1), viewerStatus("Studio", 2)}, 2},
        {"a key appears for the same name",
         {viewerStatus("Studio", std::nullopt), viewerStatus("Studio", 1)},
         2},
        {"the viewer leaves", {viewerStatus("Studio", 1), viewerStatus(std::nullopt, std::nullopt)}, 2},
        {"nobody, twice", {HostStatus{}, HostStatus{}}, 0},
        {"only the figures change",
         {viewerStatus("Studio", 1, 10), viewerStatus("Studio", 1, 20), viewerStatus("Studio", 1, 30)},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform.captureReads = 0;
        controller.peerReads = 0;
        const auto model = make(true);
        QSignalSpy changes(model.get(), &HostModel::changed);
        for (const auto& status : c.statuses) {
            model->show(status);
        }
        // The one read at creation is taken off; what remains are refreshes, and the capture
        // permission and the paired peers have to be read equally often.
        EXPECT_EQ(platform.captureReads - 1, c.refreshes);
        EXPECT_EQ(controller.peerReads - 1, c.refreshes);
        EXPECT_EQ(changes.count(), static_cast<int>(c.statuses.size())) << "one announcement per status";
        EXPECT_EQ(model->status(), c.statuses.back());
    }
}

// Equal dates keep the controller's order, which needs a stable sort: B comes before D at 300 and
// A before C at 100, with E at 200 between the pairs.
TEST_F(HostModelTest, PairedIsNewestFirstAndStableForEqualDates) {
    controller.peers = {peer(1, "A", 100), peer(2, "B", 300), peer(3, "C", 100), peer(4, "D", 300),
                        peer(5, "E", 200)};
    const auto model = make(true);
    std::vector<std::string> names;
    for (const auto& p : model->paired()) {
        names.push_back(p.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"B", "D", "E", "A", "C"}));
}

TEST_F(HostModelTest, WithoutAControllerThePreviewAnswers) {
    const auto model = make(false);
    model->setPreview({.mirror = true,
                       .sound = false,
                       .studio = false,
                       .automaticUpdates = false,
                       .paired = {peer(1, "Old", 1), peer(2, "New", 2)}});
    EXPECT_TRUE(model->mirror());
    EXPECT_FALSE(model->playSound());
    EXPECT_FALSE(model->studio());
    EXPECT_FALSE(model->automaticUpdates());
    ASSERT_EQ(model->paired().size(), 2u);
    // The preview's peers are sorted like the controller's, so the one dated 2 comes first
    // although it was given last.
    EXPECT_EQ(model->paired().front().name, "New");
}

// Each case runs twice, with a controller and without. With a controller, the values written
// differ from those a new model reports, since writing the value already there would prove
// nothing.
TEST_F(HostModelTest, SwitchWritesGoToTheControllerOrAreNotKept) {
    struct Case {
        const char* name;
        std::function<void(HostModel&)> write;
        std::function<bool(const HostModel&)> read;
        bool readBackWithController;
        const char* call;
    };
    const Case cases[] = {
        {"mirror", [](HostModel& m) { m.setMirror(true); }, [](const HostModel& m) { return m.mirror(); },
         true, "setMirroring on save"},
        {"studio", [](HostModel& m) { m.setStudio(false); }, [](const HostModel& m) { return m.studio(); },
         false, "setStudioEnabled off"},
        {"sound", [](HostModel& m) { m.setPlaySound(false); },
         [](const HostModel& m) { return m.playSound(); }, false, "setAudioEnabled off"},
        {"compression", [](HostModel& m) { m.setCompression(false); },
         [](const HostModel& m) { return m.compression(); }, false, "setCompression off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigned in place, so earlier calls and switch states are gone while the object the
        // model will point to stays the same.
        controller = FakeControllerPort{};
        {
            const auto model = make(true);
            QSignalSpy changes(model.get(), &HostModel::changed);
            c.write(*model);
            EXPECT_EQ(changes.count(), 1);
            EXPECT_EQ(controller.calls, std::vector<std::string>{c.call});
            EXPECT_EQ(c.read(*model), c.readBackWithController);
        }
        {
            const auto model = make(false);
            const bool before = c.read(*model);
            QSignalSpy changes(model.get(), &HostModel::changed);
            c.write(*model);
            EXPECT_EQ(changes.count(), 1) << "the change is still announced, so the switch snaps back";
            // Compression is exempt: the table makes no claim about what it reads as without a
            // controller.
            if (std::string_view(c.name) != "compression") {
                EXPECT_EQ(c.read(*model), before) << "without a controller the write is not kept";
            }
        }
    }
}

// Goes through the conditions in turn: no viewer, then a viewer with mirroring on and no display,
// then a display, then mirroring off.
TEST_F(HostModelTest, NothingToMirrorNeedsMirroringAViewerAndNoDisplay) {
    controller.mirroringOn = true;
    const auto model = make(true);
    EXPECT_FALSE(model->nothingToMirror()) << "no viewer";
    model->show(viewerStatus("Studio", 1));
    EXPECT_TRUE(model->nothingToMirror());
    auto mirrored = viewerStatus("Studio", 1);
    mirrored.mirroredDisplay = "DELL U2720Q";
    model->show(mirrored);
    EXPECT_FALSE(model->nothingToMirror());
    // The display is missing again here, as in the step that gave true, so the switched-off
    // mirroring alone decides.
    controller.mirroringOn = false;
    model->show(viewerStatus("Studio", 1));
    EXPECT_FALSE(model->nothingToMirror());
}

TEST_F(HostModelTest, TheLoginItemShowsWhatWasReadBack) {
    const auto model = make(true);
    model->setOpenAtLogin(true);
    EXPECT_TRUE(model->openAtLogin());
    // The fake still records the write but keeps its old value, so the model has to read the
    // setting back instead of assuming that the write worked.
    platform.loginItemRefuses = true;
    QSignalSpy changes(model.get(), &HostModel::changed);
    model->setOpenAtLogin(false);
    EXPECT_EQ(platform.loginWrites, (std::vector<bool>{true, false}));
    EXPECT_TRUE(model->openAtLogin()) << "the refused change snaps back";
    EXPECT_EQ(changes.count(), 1);
}

// The fake updater starts with automatic updates off and the preview has them on, so the value
// read shows which of the two answered. Without an updater a write is not kept, even when there is
// a controller.
TEST_F(HostModelTest, AutomaticUpdatesFollowTheUpdaterWhenThereIsOne) {
    const auto withUpdater = make(true, true);
    EXPECT_FALSE(withUpdater->automaticUpdates());
    withUpdater->setAutomaticUpdates(true);
    EXPECT_TRUE(updater.automatic);
    EXPECT_TRUE(withUpdater->automaticUpdates());

    const auto without = make(true, false);
    EXPECT_TRUE(without->automaticUpdates()) << "the preview's value";
    without->setAutomaticUpdates(false);
    EXPECT_TRUE(without->automaticUpdates());
}

TEST_F(HostModelTest, VersionAndBuildFallBack) {
    const auto model = make(false);
    EXPECT_EQ(model->version(), QStringLiteral("2.4"));
    EXPECT_EQ(model->build(), QStringLiteral("118"));
    // The same model gives new answers after this, so version and build are read from the platform
    // when asked and not kept from creation.
    platform.version.reset();
    platform.build.reset();
    EXPECT_EQ(model->version(), QStringLiteral("1.0"));
    EXPECT_EQ(model->build(), QStringLiteral("?"));
}

TEST_F(HostModelTest, SectionsHaveTheirTitlesInOrder) {
    QStringList titles;
    for (const auto section : HostSections::all) {
        // A title has to lead back to its section. The comparison is exact, so "general" in lower
        // case finds nothing.
        titles << HostSections::title(section);
        EXPECT_EQ(HostSections::fromTitle(HostSections::title(section)), section);
    }
    EXPECT_EQ(titles, (QStringList{"General", "Your iMacs", "Setup guide", "Advanced", "About"}));
    EXPECT_EQ(HostSections::fromTitle(QStringLiteral("general")), std::nullopt);
    EXPECT_EQ(HostSections::fromTitle(QString()), std::nullopt);
}

// A single peer is named in the question, but the informative text keeps its general wording;
// forget() names the peer in both.
TEST_F(HostModelTest, ForgetAllIsWordedForOneOrManyAndNotAskedForNone) {
    const QString informative = QString::fromUtf8(
        "To show this Mac\u2019s screen again, an iMac has to pair again, with the code it shows.");
    struct Case {
        const char* name;
        std::vector<PairingStore::Peer> peers;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"none: no question", {}, std::nullopt},
        {"one: by its name",
         {peer(1, "Studio iMac", 1)},
         QString::fromUtf8("Forget \u201CStudio iMac\u201D?")},
        {"three: by the count",
         {peer(1, "A", 1), peer(2, "B", 2), peer(3, "C", 3)},
         QStringLiteral("Forget all 3 iMacs?")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        confirmer.asked.clear();
        controller.peers = c.peers;
        const auto model = make(true);
        model->forgetAll();
        if (!c.message) {
            EXPECT_TRUE(confirmer.asked.empty());
            continue;
        }
        ASSERT_EQ(confirmer.asked.size(), 1u);
        EXPECT_EQ(confirmer.asked[0], (Confirmation{*c.message, informative, QStringLiteral("Forget"),
                                                    QStringLiteral("Cancel")}));
    }
}

TEST_F(HostModelTest, ForgetAsksFirstAndCancelLeavesTheControllerAlone) {
    controller.peers = {peer(1, "Studio iMac", 1), peer(2, "Desk", 2)};
    const auto model = make(true);
    // The list is newest first, so back() is Studio iMac, with date 1 and id 1.
    model->forget(model->paired().back());
    ASSERT_EQ(confirmer.asked.size(), 1u);
    EXPECT_EQ(confirmer.asked[0].message, QString::fromUtf8("Forget \u201CStudio iMac\u201D?"));
    EXPECT_EQ(confirmer.asked[0].informative,
              QString::fromUtf8(
                  "To show this Mac\u2019s screen again, Studio iMac has to pair again, with the code "
                  "it shows."));
    EXPECT_EQ(confirmer.asked[0].confirmTitle, QStringLiteral("Forget"));
    confirmer.answer(false);
    EXPECT_TRUE(controller.calls.empty());
    EXPECT_EQ(model->paired().size(), 2u);

    model->forget(model->paired().back());
    confirmer.answer(true);
    // The log holds just this one call, so the question cancelled earlier left nothing behind.
    EXPECT_EQ(controller.calls, std::vector<std::string>{"forgetViewer 1"});
    ASSERT_EQ(model->paired().size(), 1u) << "refreshed after forgetting";
    EXPECT_EQ(model->paired().front().name, "Desk");

    model->forgetAll();
    confirmer.answer(false);
    EXPECT_EQ(controller.calls.size(), 1u);
    model->forgetAll();
    confirmer.answer(true);
    EXPECT_EQ(controller.calls.back(), "forgetPairedViewers");
    EXPECT_TRUE(model->paired().empty());
}

TEST_F(HostModelTest, ForgetWithoutAControllerStillAsksAndRefreshes) {
    const auto model = make(false);
    model->setPreview({.paired = {peer(1, "Shown", 1)}});
    const int readsBefore = platform.captureReads;
    model->forget(model->paired().front());
    confirmer.answer(true);
    // A confirmed answer refreshes even though there is no controller to tell, which shows as one
    // more read of the capture permission.
    EXPECT_EQ(platform.captureReads, readsBefore + 1);
}

TEST_F(HostModelTest, AnAnswerAfterTheModelIsGoneDoesNothing) {
    controller.peers = {peer(1, "Studio iMac", 1)};
    auto model = make(true);
    model->forgetAll();
    // The fake confirmer outlives the model, and its question is still open. The answer has to
    // notice that the model is gone before using it; calling into the destroyed object would be
    // undefined.
    model.reset();
    confirmer.answer(true);
    EXPECT_TRUE(controller.calls.empty());
}

TEST_F(HostModelTest, TheViewerArchiveIsSharedOrRevealed) {
    const auto model = make(true);
    model->shareViewer();
    model->revealViewer();
    EXPECT_TRUE(platform.shared.empty());
    EXPECT_TRUE(platform.revealed.empty()) << "without the archive nothing happens";

    platform.archive = "/opt/kestrova/Kestrova.app/resources/Kestrova Viewer.zip";
    EXPECT_EQ(model->viewerZip(), std::nullopt) << "read with the other system facts, at a refresh";
    model->refresh();
    EXPECT_EQ(model->viewerZip(), platform.archive);
    model->shareViewer();
    EXPECT_TRUE(platform.shared.empty()) << "no sharing service to offer it to";
    EXPECT_EQ(platform.revealed, std::vector<std::filesystem::path>{*platform.archive})
        << "no sharing service: shown in the file manager";
    platform.canShare = true;
    // With sharing available the archive goes to the sharing service instead, so the count of
    // reveals stays at 1; the explicit reveal then makes it 2.
    model->shareViewer();
    EXPECT_EQ(platform.shared.size(), 1u);
    EXPECT_EQ(platform.revealed.size(), 1u);
    model->revealViewer();
    EXPECT_EQ(platform.revealed.size(), 2u);
}

// The start error given at creation is reported because there is no status error to replace it.
// The names come newest first, date 9 before date 5, and the lines are joined without a final line
// break.
TEST_F(HostModelTest, CopyDiagnosticsPutsTheLinesOnTheClipboard) {
    controller.peers = {peer(1, "Studio iMac", 5), peer(2, "Desk", 9)};
    const auto model = make(true, false, std::string("No usable graphics"));
    model->copyDiagnostics();
    EXPECT_EQ(platform.clipboard, QString::fromUtf8("Kestrova 2.4 (build 118), ad hoc\n"
                                                    "System: Debian GNU/Linux 12 (bookworm)\n"
                                                    "Screen capture permission: granted\n"
                                                    "Sound: on\n"
                                                    "Studio picture: on; colour: Display P3\n"
                                                    "Display: extending\n"
                                                    "No iMac connected\n"
                                                    "Last problem: No usable graphics\n"
                                                    "Paired iMacs: Desk, Studio iMac"));
}

} // namespace
} // namespace kestrova

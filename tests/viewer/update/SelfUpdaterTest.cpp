/*
 * Drives the self updater against a test folder tree, with archives built in memory and signed by
 * the tree's own key. An archive goes either to replaceApp, which returns its Outcome at once, or
 * to install, which works in the background and reports through a completion. Refusals are proved
 * by comparing snapshots of the tree from before and after the attempt. A successful attempt
 * leaves a pending update, with the previous build still kept, until commit or rollBack settles
 * it. The last two tests need their own mounts, so they run in a private mount namespace and skip
 * themselves elsewhere.
 */
#include "viewer/update/SelfUpdater.h"

#include "MountNamespace.h"
#include "UpdateFixture.h"
#include "ZipBuilder.h"
#include "os/autostart/XdgAutostart.h"
#include "os/dispatch/SerialQueue.h"
#include "os/files/Trash.h"
#include "os/files/WorkFolder.h"
#include "viewer/update/Relaunch.h"
#include "viewer/update/UpdateTexts.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova::test {
namespace {

using namespace std::chrono_literals;

// One above the build 5 that the fixture installs, so it is the lowest number that counts as
// newer. The expected messages below spell out "build 6" and have to change together with it.
constexpr std::uint32_t offered = 6;

std::vector<std::uint8_t> asBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Replaces every occurrence of one name with another of the same length (central directory and local
// headers alike), to make what libzip will not write.
void replaceAll(std::vector<std::uint8_t>& bytes, const std::string& from, const std::string& to) {
    // Each search resumes at the place just rewritten, so the loop ends only if the new name
    // differs from the old one. The copy writes as many bytes as the new name has, so a longer one
    // would spill into the next header field.
    for (auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end()); at != bytes.end();
         at = std::search(at, bytes.end(), from.begin(), from.end())) {
        std::copy(to.begin(), to.end(), at);
    }
}

// Gives each test its own tree with a running app folder in it, a key to sign updates with, and
// the queue that stands for the program's main one.
class SelfUpdaterTest : public ::testing::Test {
public:
    SelfUpdaterTest() : main("test.main") {}

    // Uses a new updater for each call, so nothing that one attempt leaves in the updater can
    // influence the next case of a loop.
    SelfUpdater::Outcome attempt(const std::vector<std::uint8_t>& zip,
                                 const std::optional<Ed25519::PublicKey>& key) {
        SelfUpdater updater(tree.environment(app, key, main));
        return updater.replaceApp(zip, offered);
    }

    // The signed build `offered` with one change made to its archive.
    std::vector<std::uint8_t> signedUpdate(const std::function<void(ZipBuilder&)>& extra = {}) {
        // The signature is computed from the unchanged file list before the extra step runs, so
        // whatever that step adds is in the archive but not listed in the signature.
        ZipBuilder zip;
        const AppFiles files = viewerFiles(offered);
        addApp(zip, viewerFolder, files, signatureFor(files, tree.signingKey));
        if (extra) {
            extra(zip);
        }
        return zip.bytes();
    }

    // Derived from the key that signs the archives, so an updater given this one accepts what
    // signedUpdate produces.
    Ed25519::PublicKey trusted() const { return Ed25519::publicKey(tree.signingKey); }

    UpdateTree tree;
    // Has to stay below the tree: members are initialized in the order of declaration, and this
    // initializer already calls the tree.
    std::filesystem::path app = tree.installRunning();
    SerialQueue main;
};

// Holds a function instead of finished bytes because building an archive needs the signing key of
// the fixture, which is passed in when the case's turn comes.
struct RefusalCase {
    std::string name;
    std::function<std::vector<std::uint8_t>(SelfUpdaterTest&)> archive;
};

class HostileArchive : public SelfUpdaterTest, public ::testing::WithParamInterface<const char*> {
public:
    // Turns the name of a kind into an archive. The first three kinds return early because they
    // are not a plain addition to a signed build: one is no archive at all, and two are edited as
    // bytes after the archive has been finished.
    std::vector<std::uint8_t> make(const std::string& kind) {
        const std::string inside = std::string(viewerFolder) + "/";
        if (kind == "not a zip") {
            // Begins with the signature of a ZIP local file header, so a look at the first four
            // bytes alone would take it for an archive.
            return asBytes("PK\x03\x04 but nothing after it");
        }
        if (kind == "duplicate names") {
            auto bytes = signedUpdate([&](ZipBuilder& zip) {
                zip.file(inside + "resources/dupA", "first");
                zip.file(inside + "resources/dupB", "second");
            });
            // Both entries now have the same name but different contents, "first" and "second", so
            // the name no longer says which content is meant.
            replaceAll(bytes, "resources/dupB", "resources/dupA");
            return bytes;
        }
        if (kind == "NUL in a name") {
            auto bytes = signedUpdate([&](ZipBuilder& zip) { zip.file(inside + "resources/nul.txt", "x"); });
            // The length is given because the constructor for plain C strings would stop at the
            // NUL and yield the 13 characters of "resources/nul". With 17 the replacement is as
            // long as the name it overwrites.
            replaceAll(bytes, "resources/nul.txt", std::string("resources/nul\0txt", 17));
            return bytes;
        }
        // A kind that matches no branch yields the plain signed update. That one would be
        // installed, so a misspelt kind makes the test fail instead of passing unnoticed.
        return signedUpdate([&](ZipBuilder& zip) {
            if (kind == "../evil") {
                zip.file("../evil", "x");
            } else if (kind == "dots inside") {
                // Starts with the name of the app folder, yet leaves it: the first ".." cancels
                // "bin", the second cancels the app folder, and what remains is "evil" beside it.
                // A check of the prefix alone would miss this.
                zip.file(inside + "bin/../../evil", "x");
            } else if (kind == "/abs") {
                zip.file("/tmp/kestrova-abs", "x");
            } else if (kind == "backslash") {
                // The escape stands for one backslash. On Linux that is an ordinary character in a
                // file name, not a separator, so nothing in the file system itself would object to
                // it.
                zip.file(inside + "bin\\evil", "x");
            } else if (kind == "symlink") {
                zip.link(inside + "bin/shell", "/bin/sh");
            } else if (kind == "fifo") {
                zip.special(inside + "bin/pipe", S_IFIFO);
            } else if (kind == "device") {
                zip.special(inside + "bin/disk", S_IFBLK);
            } else if (kind == "set-uid") {
                // The leading 4 is the set-uid bit, on top of the ordinary 0755 of an executable.
                zip.file(inside + "bin/helper", "#!/bin/sh\n", 04755);
            } else if (kind == "beside the app folder") {
                zip.file("README", "x");
            } else if (kind == "20000 entries") {
                // The files are empty, so the number of entries is what is tested here and not
                // their size.
                for (int index = 0; index < 20000; ++index) {
                    zip.file(inside + "many/" + std::to_string(index), "");
                }
            } else if (kind == "2 GiB deflate bomb") {
                // Zeros deflate at roughly 1000 to 1, so the archive itself is only some 2 MiB and
                // its own size gives no warning. The ULL suffix keeps the product in 64 bits; as
                // an int, 2 * 1024 * 1024 * 1024 would overflow.
                zip.zeros(inside + "resources/bomb", 2ULL * 1024 * 1024 * 1024);
            }
        });
    }
};

TEST_P(HostileArchive, IsRefusedBeforeAnythingIsWritten) {
    const auto zip = make(GetParam());
    const auto before = snapshot(tree.root);
    const SelfUpdater::Outcome outcome = attempt(zip, trusted());
    // Many of these archives also hold an entry the signature doesn't list, which by itself gives
    // the message about signing. Getting the unpacking message instead shows that the entry was
    // refused before the signature was judged.
    EXPECT_EQ(outcome.failure, "Couldn't unpack the update");
    EXPECT_FALSE(outcome.location);
    EXPECT_EQ(snapshot(tree.root), before);
    EXPECT_TRUE(tree.workFolders().empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, HostileArchive,
                         ::testing::Values("not a zip", "../evil", "dots inside", "/abs", "backslash",
                                           "symlink", "fifo", "device", "set-uid", "duplicate names",
                                           "NUL in a name", "beside the app folder", "20000 entries",
                                           "2 GiB deflate bomb"),
                         [](const auto& param) {
                             // Test names may hold only letters, digits and underscores, so every
                             // other character becomes an underscore: "../evil" turns into
                             // "___evil". Two kinds must not end up with the same name, since
                             // GoogleTest requires unique ones.
                             std::string name;
                             for (const char c : std::string(param.param)) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char can have.
                                 name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             }
                             return name;
                         });

// Each archive is signed with the trusted key over exactly the files it contains, so the signature
// gives no reason to refuse it. What is wrong is the build, the folder, the identifier or the
// executable.
TEST_F(SelfUpdaterTest, AnArchiveOfAnotherBuildOrIdentityIsNotThisBuild) {
    const std::vector<RefusalCase> cases = {
        {"build one lower",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             // A properly signed copy of build 5 presented as build 6. The number offered has to
             // agree with the one inside the archive.
             const AppFiles files = viewerFiles(offered - 1);
             addApp(zip, viewerFolder, files, signatureFor(files, test.tree.signingKey));
             return zip.bytes();
         }},
        {"no accepted folder",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             const AppFiles files = viewerFiles(offered);
             addApp(zip, "Other Viewer.app", files, signatureFor(files, test.tree.signingKey));
             return zip.bytes();
         }},
        {"another identifier",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             // The identifier is changed in the files and in the signature alike, so the two agree
             // with each other and differ only from what the updater accepts.
             const AppFiles files = viewerFiles(offered, "com.example.impostor");
             addApp(zip, viewerFolder, files,
                    signatureFor(files, test.tree.signingKey, "com.example.impostor"));
             return zip.bytes();
         }},
        {"no Info.json",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             AppFiles files = viewerFiles(offered);
             files.erase("Info.json");
             addApp(zip, viewerFolder, files, signatureFor(files, test.tree.signingKey));
             return zip.bytes();
         }},
        {"no runnable executable",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             AppFiles files = viewerFiles(offered);
             // Changed before signing, so the signature lists 0644 too and the missing execute
             // permission is the only thing wrong.
             files["bin/" + std::string(executableName)].mode = 0644;
             addApp(zip, viewerFolder, files, signatureFor(files, test.tree.signingKey));
             return zip.bytes();
         }},
    };
    // All cases share one tree, so a refused archive must leave it untouched for the next case to
    // start from the same state. The trace puts the name of the case into a failure message.
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const auto zip = refusal.archive(*this);
        const auto before = snapshot(tree.root);
        const SelfUpdater::Outcome outcome = attempt(zip, trusted());
        EXPECT_EQ(outcome.failure, "The update isn't Kestrova Viewer build 6");
        EXPECT_EQ(snapshot(tree.root), before);
        EXPECT_TRUE(tree.workFolders().empty());
    }
}

// The opposite of the test above: folder, build and identifier are right in each case, and only
// the signature or its match with the files is wrong.
TEST_F(SelfUpdaterTest, OnlyFilesSignedWithTheCompiledKeyAreTrusted) {
    const std::string inside = std::string(viewerFolder) + "/";
    const std::vector<RefusalCase> cases = {
        {"another key",
         [](SelfUpdaterTest&) {
             ZipBuilder zip;
             const AppFiles files = viewerFiles(offered);
             // A complete signature over the right files, made with a key generated on the spot,
             // so only the signer differs.
             addApp(zip, viewerFolder, files, signatureFor(files, Ed25519::generate()));
             return zip.bytes();
         }},
        {"a file changed after signing",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             AppFiles files = viewerFiles(offered);
             // The order makes the case: the signature is taken first and the file changed
             // afterwards, so the archive carries a signature for the old content.
             const std::string signature = signatureFor(files, test.tree.signingKey);
             files["resources/notes.txt"].bytes = "changed\n";
             addApp(zip, viewerFolder, files, signature);
             return zip.bytes();
         }},
        {"a mode changed after signing",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             AppFiles files = viewerFiles(offered);
             const std::string signature = signatureFor(files, test.tree.signingKey);
             // The content stays as signed. The refusal therefore shows that the signature covers
             // file modes as well, so a data file can't be made executable unnoticed.
             files["resources/notes.txt"].mode = 0755;
             addApp(zip, viewerFolder, files, signature);
             return zip.bytes();
         }},
        {"an unlisted extra file",
         [inside](SelfUpdaterTest& test) {
             return test.signedUpdate(
                 [&](ZipBuilder& zip) { zip.file(inside + "resources/extra.txt", "x"); });
         }},
        {"an unlisted empty folder",
         [inside](SelfUpdaterTest& test) {
             // An empty folder contains no file that could be missing from the list, so comparing
             // files alone would overlook it.
             return test.signedUpdate([&](ZipBuilder& zip) { zip.folder(inside + "plugins"); });
         }},
        {"a listed file missing",
         [](SelfUpdaterTest& test) {
             ZipBuilder zip;
             AppFiles files = viewerFiles(offered);
             const std::string signature = signatureFor(files, test.tree.signingKey);
             files.erase("resources/notes.txt");
             addApp(zip, viewerFolder, files, signature);
             return zip.bytes();
         }},
        {"no signature",
         [](SelfUpdaterTest&) {
             ZipBuilder zip;
             addApp(zip, viewerFolder, viewerFiles(offered), std::nullopt);
             return zip.bytes();
         }},
        {"a signature nested 300000 levels deep",
         [](SelfUpdaterTest&) {
             ZipBuilder zip;
             // The brackets are balanced, 600000 characters in all, so the text is well formed
             // JSON. A parser that recursed once for each level could run out of stack; the
             // expected result is an ordinary refusal.
             addApp(zip, viewerFolder, viewerFiles(offered),
                    std::string(300000, '[') + std::string(300000, ']'));
             return zip.bytes();
         }},
    };
    for (const RefusalCase& refusal : cases) {
        SCOPED_TRACE(refusal.name);
        const auto zip = refusal.archive(*this);
        const auto before = snapshot(tree.root);
        const SelfUpdater::Outcome outcome = attempt(zip, trusted());
        EXPECT_EQ(outcome.failure, "The update isn't signed by Kestrova's developer");
        EXPECT_EQ(snapshot(tree.root), before);
        EXPECT_TRUE(tree.workFolders().empty());
    }
    // A build configured without a key takes no update, however well signed.
    EXPECT_EQ(attempt(signedUpdate(), std::nullopt).failure,
              "The update isn't signed by Kestrova's developer");
}

TEST_F(SelfUpdaterTest, OutsideAnAppFolderNothingIsWritten) {
    const auto before = snapshot(tree.root);
    // The missing app folder is the only obstacle: the key and the archive are ones that would
    // otherwise be accepted.
    SelfUpdater updater(tree.environment(std::nullopt, trusted(), main));
    const SelfUpdater::Outcome outcome = updater.replaceApp(signedUpdate(), offered);
    EXPECT_EQ(outcome.failure, UpdateTexts::notInAppFolder());
    // Spells the text out, because the comparison before it uses the same function as the updater
    // would and so holds whatever that function returns.
    EXPECT_EQ(outcome.failure,
              "Move Kestrova Viewer into an app folder (Kestrova Viewer.app) to enable automatic updates");
    EXPECT_EQ(updater.runningBuild(), 0u);
    EXPECT_EQ(snapshot(tree.root), before);
}

TEST_F(SelfUpdaterTest, TheProgramOutsideAnAppFolderIsTheBuildItWasCompiledAsAndTakesNoUpdate) {
    // This test program runs from the build tree, not from an app folder.
    SelfUpdater updater(SelfUpdater::standard(main, {}));
    // The two numbers have different sources. The compiled one is above 0 even here, while the
    // running build is 0 for lack of an app folder.
    EXPECT_GT(SelfUpdater::currentBuild(), 0u);
    EXPECT_EQ(updater.runningBuild(), 0u) << "no app folder to replace";
    EXPECT_EQ(updater.replaceApp(signedUpdate(), offered).failure, UpdateTexts::notInAppFolder());
}

TEST_F(SelfUpdaterTest, AnAppFolderWithoutABuildAcceptsAnyBuildFromOne) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the updater below reads it.
    std::ofstream(app / "Info.json", std::ios::trunc) << R"({"identifier": "com.tolvane.kestrova.viewer"})";
    SelfUpdater updater(tree.environment(app, trusted(), main));
    EXPECT_EQ(updater.runningBuild(), 0u);
    // A missing build number counts as 0, and an offer has to be higher than the running build, so
    // 0 is turned down and 1 is the lowest accepted.
    EXPECT_FALSE(updater.willAttempt(0));
    EXPECT_TRUE(updater.willAttempt(1));
    // The largest 32-bit value. It would be -1 if the comparison were made with signed numbers,
    // and would then be turned down.
    EXPECT_TRUE(updater.willAttempt(4294967295u));
}

// Waits for one completion of an attempt.
struct Completions {
    std::mutex lock;
    // One entry for each completion, in the order they ran; an empty optional means success.
    std::vector<std::optional<std::string>> received;
    // Set by the first completion, and the second promise by the next. A third one would set the
    // second promise again, which throws, so one object serves at most two completions.
    std::promise<void> first;
    std::promise<void> second;

    SelfUpdater::Completion completion() {
        // Captures this object by address, so it has to live until the last completion has run.
        return [this](std::optional<std::string> failure) {
            const std::lock_guard hold(lock);
            // Stored before the promise is set, so a test that wakes from the future already finds
            // the result here.
            received.push_back(std::move(failure));
            (received.size() == 1 ? first : second).set_value();
        };
    }
};

TEST_F(SelfUpdaterTest, ReplacesTheRunningFolderInPlaceAndKeepsThePreviousBuildUntilTheNewOneRuns) {
    LogLines log;
    const auto archive = signedUpdate();
    // Taken before the update so that the folder can be compared with it after the roll back at
    // the end.
    const auto previous = snapshot(app);

    SelfUpdater updater(tree.environment(app, trusted(), main));
    EXPECT_EQ(updater.runningBuild(), 5u);
    Completions completions;
    auto done = completions.first.get_future();
    updater.install(offered, archive, completions.completion());
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready);
    // The promise is set inside the completion, before that call has returned. Sending an empty
    // function through the serial queue lets the work ahead of it finish before the results are
    // read.
    main.sync([] {});

    EXPECT_EQ(completions.received.front(), std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Update: installed build 6 at " + app.string()});
    // The new folder in the old one's place, exactly as signed.
    const AppFiles files = viewerFiles(offered);
    EXPECT_EQ(readFile(app / "Info.json"), files.at("Info.json").bytes);
    EXPECT_EQ(readFile(app / "resources/notes.txt"), "build 6\n");
    // The folder is replaced as a whole and not merged, so a file that only the old build had must
    // not survive.
    EXPECT_FALSE(std::filesystem::exists(app / "resources/only-in-the-old-build.txt"));
    EXPECT_EQ(readFile(app / "signature.json"), signatureFor(files, tree.signingKey));
    struct stat info {};
    ASSERT_EQ(::stat((app / "bin" / executableName).c_str(), &info), 0);
    // The mask keeps the set-uid, set-gid and sticky bits, so an unexpected one would show up here
    // as well.
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(tree.relaunched, std::vector<std::filesystem::path>{app / "bin" / executableName});
    ASSERT_EQ(tree.pending.size(), 1u);
    // For a replacement in place this is the same path the new build was started from. It leads to
    // the previous build again only after the roll back.
    EXPECT_EQ(tree.pending.front()->previousExecutable(), app / "bin" / executableName);
    // The previous build waits in the work folder until the new one has shown that it starts.
    ASSERT_EQ(tree.workFolders().size(), 1u);

    // Put back, it is exactly what ran before; the new build and the work folder are gone.
    EXPECT_EQ(tree.pending.front()->rollBack(), std::nullopt);
    EXPECT_EQ(snapshot(app), previous);
    EXPECT_TRUE(tree.workFolders().empty());
    // The iterator also returns hidden entries, so a count of 1 means that the app folder is the
    // only thing left, with no work folder beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.apps), {}), 1);
}

TEST_F(SelfUpdaterTest, ACommittedUpdateLeavesOnlyTheNewBuild) {
    SelfUpdater updater(tree.environment(app, trusted(), main));
    const SelfUpdater::Outcome outcome = updater.replaceApp(signedUpdate(), offered);
    ASSERT_EQ(outcome.failure, std::nullopt);
    ASSERT_TRUE(outcome.pending);
    // Between the replacement and the commit the work folder still exists, which is what makes a
    // roll back possible up to that point.
    EXPECT_EQ(tree.workFolders().size(), 1u);
    outcome.pending->commit();
    EXPECT_EQ(readFile(app / "resources/notes.txt"), "build 6\n");
    EXPECT_TRUE(tree.workFolders().empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.apps), {}), 1);
    // Settled once: a roll back afterwards changes nothing.
    EXPECT_EQ(outcome.pending->rollBack(), std::nullopt);
    EXPECT_EQ(readFile(app / "resources/notes.txt"), "build 6\n");
}

TEST_F(SelfUpdaterTest, OnlyTheFirstRelaunchRequestCounts) {
    Relaunch relaunch;
    int requests = 0;
    relaunch.onRequest = [&] { ++requests; };
    PendingUpdate::Parts parts;
    parts.build = 6;
    const auto first = std::make_shared<PendingUpdate>(std::move(parts));
    relaunch.request(first);
    // A different object from the first, so the pointer comparison below tells whether the later
    // request has displaced the earlier one.
    relaunch.request(std::make_shared<PendingUpdate>(PendingUpdate::Parts()));
    EXPECT_EQ(relaunch.requested(), first);
    EXPECT_EQ(requests, 1);
}

TEST_F(SelfUpdaterTest, AWorkFolderLeftByAKilledAttemptIsRemovedAtStart) {
    LogLines log;
    const std::filesystem::path leftover = tree.apps / ".VessaViewerUpdate-6-a1b2c3";
    std::filesystem::create_directories(leftover / "Kestrova Viewer.app/bin");
    std::ofstream(leftover / "Kestrova Viewer.app/bin/kestrova-viewer") << "#!/bin/sh\n";
    // Another program's folder of the same name pattern, and a link, are never followed or taken.
    const std::filesystem::path elsewhere = tree.root / "elsewhere";
    std::filesystem::create_directories(elsewhere / "kept");
    std::filesystem::create_directory_symlink(elsewhere, tree.apps / ".VessaViewerUpdate-7-link");
    // Unchanged for a while: a folder made a moment ago may be one whose work has not locked it yet.
    const timespec old[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), old, 0), 0);
    // A live attempt's folder (locked by its WorkFolder) stays, however old.
    std::string problem;
    auto live = WorkFolder::make(tree.apps, std::string(SelfUpdater::workPrefix) + "8-", problem);
    ASSERT_TRUE(live) << problem;
    // Made as old as the leftover, so that the lock is the only thing that sets the two apart.
    ASSERT_EQ(::utimensat(AT_FDCWD, live->path().c_str(), old, 0), 0);

    // Creating the updater is enough to start the cleanup; no attempt is made in this test.
    SelfUpdater updater(tree.environment(app, trusted(), main));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The cleanup has no completion to wait for, so its log line is polled for. If none appears
    // within 60 seconds the loop gives up and the checks below fail.
    while (log.lines().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(live->path()));
    EXPECT_TRUE(std::filesystem::exists(elsewhere / "kept"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Update: removed the leftover " + leftover.string()});
}

TEST_F(SelfUpdaterTest, ABuildThatFailedToStartEarlierInTheRunIsNotTakenAgain) {
    auto environment = tree.environment(app, trusted(), main);
    // Excludes just this one number: build 6 is refused although it is newer than the running
    // build 5, while 7 is still welcome.
    environment.failedBuild = offered;
    SelfUpdater updater(std::move(environment));
    EXPECT_FALSE(updater.willAttempt(offered));
    EXPECT_TRUE(updater.willAttempt(offered + 1));
}

TEST_F(SelfUpdaterTest, UnderAnotherNameTheBuildGoesBesideAndTheOldFolderToTheTrash) {
    LogLines log;
    const std::filesystem::path old = tree.installRunning("Kestrova Viewer (2).app");
    // A stale copy under the shipped name is replaced.
    writeApp(tree.apps / viewerFolder, viewerFiles(3));
    // Gives the update an entry to carry along: open at login is switched on and points to the
    // executable in the old folder.
    XdgAutostart(tree.config, viewerIdentifier, "Kestrova Viewer", old / "bin" / executableName)
        .setEnabled(true);

    SelfUpdater updater(tree.environment(old, trusted(), main));
    // Both the name the folder has now and the shipped name are accepted, each with the same
    // identifier, so a renamed copy can still take an archive that uses the shipped name.
    EXPECT_EQ(updater.accepted(),
              (std::vector<AcceptedIdentity>{{"Kestrova Viewer (2).app", viewerIdentifier},
                                             {viewerFolder, viewerIdentifier}}));
    const SelfUpdater::Outcome outcome = updater.replaceApp(signedUpdate(), offered);
    const std::filesystem::path target = tree.apps / viewerFolder;
    ASSERT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.location, target);
    EXPECT_EQ(readFile(target / "resources/notes.txt"), "build 6\n");
    // The running folder stays until the new build has started.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(readFile(old / "resources/notes.txt"), "build 5\n");
    ASSERT_TRUE(outcome.pending);
    // Unlike a replacement in place, the previous executable has a path of its own here, in the
    // old folder that has not been moved yet.
    EXPECT_EQ(outcome.pending->previousExecutable(), old / "bin" / executableName);
    // The move to the Trash and the log line both happen here. Until this call the log was empty
    // and the old folder in place.
    outcome.pending->commit();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"Update: installed Kestrova Viewer.app build 6 at " + target.string() +
                                       "; moved " + old.string() + " to the Trash"});

    // The old folder in the home trash (same filesystem), restorable from its info file.
    EXPECT_FALSE(std::filesystem::exists(old));
    const std::filesystem::path trashed = tree.data / "Trash/files/Kestrova Viewer (2).app";
    EXPECT_EQ(readFile(trashed / "resources/notes.txt"), "build 5\n");
    const std::string info = readFile(tree.data / "Trash/info/Kestrova Viewer (2).app.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + Trash::encodePath(old.string()) + "\nDeletionDate="))
        << info;
    // Pins the encoding itself, since the check above uses the same function for its expected
    // text: a space becomes %20 and the parentheses become %28 and %29.
    EXPECT_NE(Trash::encodePath(old.string()).find("Kestrova%20Viewer%20%282%29.app"), std::string::npos);

    // Open at login follows the program to its new place.
    const XdgAutostart moved(tree.config, viewerIdentifier, "Kestrova Viewer",
                             target / "bin" / executableName);
    // The expected text is built for the executable in the new folder, so a match means that the
    // entry was rewritten to start the new build.
    EXPECT_EQ(readFile(moved.entryPath()), moved.entryText());
    EXPECT_TRUE(tree.workFolders().empty());
}

TEST_F(SelfUpdaterTest, ABuildBesideThatIsRolledBackLeavesBothFoldersAndOpenAtLoginAsTheyWere) {
    const std::filesystem::path old = tree.installRunning("Kestrova Viewer (2).app");
    writeApp(tree.apps / viewerFolder, viewerFiles(3));
    XdgAutostart entry(tree.config, viewerIdentifier, "Kestrova Viewer", old / "bin" / executableName);
    entry.setEnabled(true);
    // Taken when both folders are in place, so it covers the running build 5 as well as the stale
    // build 3 that the update replaces and the roll back has to restore.
    const auto apps = snapshot(tree.apps);
    const std::string entryText = readFile(entry.entryPath());

    SelfUpdater updater(tree.environment(old, trusted(), main));
    const SelfUpdater::Outcome outcome = updater.replaceApp(signedUpdate(), offered);
    ASSERT_EQ(outcome.failure, std::nullopt);
    ASSERT_TRUE(outcome.pending);
    // The entry changes during the replacement already, not at the commit, so the roll back has
    // something to undo.
    EXPECT_NE(readFile(entry.entryPath()), entryText);

    EXPECT_EQ(outcome.pending->rollBack(), std::nullopt);
    EXPECT_EQ(snapshot(tree.apps), apps);
    EXPECT_EQ(readFile(entry.entryPath()), entryText);
    // The old folder goes to the Trash at the commit, so an update that was rolled back must not
    // even have created one.
    EXPECT_FALSE(std::filesystem::exists(tree.data / "Trash"));
}

// Holds the first attempt on the updater's queue until released: the first hash waits.
class GatedCrypto : public Crypto {
public:
    // Set when the first hash begins, which tells the test that an attempt is under way. The other
    // promise goes the opposite way: the test sets it to let that hash continue.
    std::promise<void> entered;
    std::promise<void> release;

    // This and the other forwarding methods use the system's implementation unchanged, so
    // signatures and hashes are real and only the timing differs.
    Bytes32 x25519PublicKey(const Bytes32& key) override { return systemCrypto().x25519PublicKey(key); }
    Bytes32 x25519SharedSecret(const Bytes32& key, const Bytes32& peer) override {
        return systemCrypto().x25519SharedSecret(key, peer);
    }
    Bytes32 sha256(std::initializer_list<ByteView> parts) override {
        // The exchange returns the previous value, so just the first call sees false and waits.
        // Later calls must not get in here, since each promise can be set, or asked for its
        // future, only once.
        if (!gated_.exchange(true)) {
            entered.set_value();
            release.get_future().wait();
        }
        return systemCrypto().sha256(parts);
    }
    Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts) override {
        return systemCrypto().hmacSha256(key, parts);
    }
    std::unique_ptr<AesGcm> makeAesGcm(const Bytes32& key) override { return systemCrypto().makeAesGcm(key); }
    void randomBytes(std::span<std::uint8_t> out) override { systemCrypto().randomBytes(out); }

private:
    std::atomic<bool> gated_ = false;
};

TEST_F(SelfUpdaterTest, EachNewerBuildIsTriedOnceAndOneAtATime) {
    GatedCrypto crypto;
    auto environment = tree.environment(app, trusted(), main);
    // The updater keeps using this object, which is declared before it and therefore destroyed
    // after it.
    environment.crypto = &crypto;
    SelfUpdater updater(std::move(environment));
    // Makes a properly signed archive of the build below the one asked for: for 7 it contains
    // build 6. Each attempt thus fails in a known way and leaves the running folder alone.
    const auto notThisBuild = [&](std::uint32_t build) {
        ZipBuilder zip;
        const AppFiles files = viewerFiles(build - 1);
        addApp(zip, viewerFolder, files, signatureFor(files, tree.signingKey));
        return zip.bytes();
    };

    Completions completions;
    auto first = completions.first.get_future();
    auto second = completions.second.get_future();
    // The running build and older ones are never tried.
    EXPECT_FALSE(updater.willAttempt(5));
    EXPECT_FALSE(updater.willAttempt(4));
    // An install that is turned down does not call its completion. Of the seven install calls in
    // this test only two report back, the first for 7 and the last for 8.
    updater.install(5, notThisBuild(5), completions.completion());
    updater.install(4, notThisBuild(4), completions.completion());

    EXPECT_TRUE(updater.willAttempt(7));
    updater.install(7, notThisBuild(7), completions.completion());
    auto entered = crypto.entered.get_future();
    // From here on the attempt is known to be held inside its first hash, so the checks below
    // can't run before it has started or after it has ended.
    ASSERT_EQ(entered.wait_for(120s), std::future_status::ready);
    // While 7 is being tried, 8 is not taken (nor queued behind it), and 7 not again.
    EXPECT_FALSE(updater.willAttempt(8));
    EXPECT_FALSE(updater.willAttempt(7));
    updater.install(8, notThisBuild(8), completions.completion());
    updater.install(7, notThisBuild(7), completions.completion());
    crypto.release.set_value();
    ASSERT_EQ(first.wait_for(120s), std::future_status::ready);

    // Tried once, failed, and not tried again; a newer one is.
    EXPECT_FALSE(updater.willAttempt(7));
    // The request for 8 made during the attempt was turned down without being tried, so it does
    // not use up the single try that 8 has. This also shows that the updater is free again once
    // the completion has run.
    EXPECT_TRUE(updater.willAttempt(8));
    updater.install(7, notThisBuild(7), completions.completion());
    updater.install(8, notThisBuild(8), completions.completion());
    ASSERT_EQ(second.wait_for(120s), std::future_status::ready);
    main.sync([] {});
    EXPECT_EQ(completions.received,
              (std::vector<std::optional<std::string>>{"The update isn't Kestrova Viewer build 7",
                                                       "The update isn't Kestrova Viewer build 8"}));
    EXPECT_TRUE(tree.relaunched.empty());
    EXPECT_TRUE(tree.workFolders().empty());
}

// Root may write anywhere, so the folder is made read-only the way a read-only medium is: a read-only
// bind mount, inside a private mount namespace so that nothing outside the test sees it.
bool insideMountNamespace() {
    // The qualification is needed: the plain name would find this function, which takes no
    // argument, and hide the shared helper.
    return test::insideMountNamespace("KESTROVA_UPDATE_MOUNT_NAMESPACE");
}

TEST(SelfUpdaterMounts, RunInsideAPrivateMountNamespace) {
    // Runs the tests of the suite below in the namespace; in an ordinary run they skip themselves.
    // The pattern has to match that suite's name, and the marker has to be the one that
    // insideMountNamespace looks for.
    test::runInPrivateMountNamespace("KESTROVA_UPDATE_MOUNT_NAMESPACE", "UpdaterMountsInNamespace.*");
}

TEST(UpdaterMountsInNamespace, AFolderThatCannotBeWrittenIsNoPermission) {
    if (!insideMountNamespace()) {
        GTEST_SKIP() << "runs inside the private mount namespace only";
    }
    UpdateTree tree;
    const std::filesystem::path app = tree.installRunning();
    // Two calls are needed because Linux ignores the read-only flag when a bind mount is created;
    // it takes effect with the remount. The app was installed before that, as nothing can be
    // written there afterwards.
    ASSERT_EQ(::mount(tree.apps.c_str(), tree.apps.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, tree.apps.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);

    ZipBuilder zip;
    const AppFiles files = viewerFiles(offered);
    addApp(zip, viewerFolder, files, signatureFor(files, tree.signingKey));
    const auto before = snapshot(tree.root);
    SerialQueue main("test.main");
    SelfUpdater updater(tree.environment(app, Ed25519::publicKey(tree.signingKey), main));
    // The archive is complete and signed with the trusted key, so the read-only folder is the only
    // reason left for a refusal.
    const SelfUpdater::Outcome outcome = updater.replaceApp(zip.bytes(), offered);
    EXPECT_EQ(outcome.failure, "No permission to replace " + app.string());
    EXPECT_EQ(snapshot(tree.root), before);
    ::umount(tree.apps.c_str());
}

TEST(UpdaterMountsInNamespace, OnAnotherFilesystemTheOldFolderGoesToThatFilesystemsTrash) {
    if (!insideMountNamespace()) {
        GTEST_SKIP() << "runs inside the private mount namespace only";
    }
    UpdateTree tree;
    // Mounted before the app is installed, because a later mount would hide the installed folder
    // under an empty file system. The apps folder thereby becomes the top folder of a file system
    // that doesn't contain the home trash.
    ASSERT_EQ(::mount("kestrova-apps", tree.apps.c_str(), "tmpfs", 0, "mode=0755"), 0);
    const std::filesystem::path old = tree.installRunning("Kestrova Viewer (2).app");

    ZipBuilder zip;
    const AppFiles files = viewerFiles(offered);
    addApp(zip, viewerFolder, files, signatureFor(files, tree.signingKey));
    SerialQueue main("test.main");
    SelfUpdater updater(tree.environment(old, Ed25519::publicKey(tree.signingKey), main));
    const SelfUpdater::Outcome outcome = updater.replaceApp(zip.bytes(), offered);
    EXPECT_EQ(outcome.failure, std::nullopt);
    EXPECT_EQ(outcome.location, tree.apps / viewerFolder);
    ASSERT_TRUE(outcome.pending);
    outcome.pending->commit();

    // Never copied to the home trash on the other filesystem: the top folder's own trash takes it, and
    // records the path relative to that top folder.
    const std::filesystem::path trash = tree.apps / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(readFile(trash / "files/Kestrova Viewer (2).app/resources/notes.txt"), "build 5\n");
    EXPECT_TRUE(readFile(trash / "info/Kestrova Viewer (2).app.trashinfo")
                    .starts_with("[Trash Info]\nPath=Kestrova%20Viewer%20%282%29.app\nDeletionDate="));
    struct stat info {};
    ASSERT_EQ(::stat(trash.c_str(), &info), 0);
    // Only the owner may enter the trash folder, since the top folder of a file system can be
    // shared with other users.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(tree.data / "Trash"));
    ::umount2(tree.apps.c_str(), MNT_DETACH);
}

} // namespace
} // namespace kestrova::test

#pragma once

#include "os/crypto/Crypto.h"
#include "os/crypto/Ed25519.h"
#include "os/dispatch/Queue.h"
#include "os/dispatch/SerialQueue.h"
#include "viewer/update/AcceptedIdentity.h"
#include "viewer/update/PendingUpdate.h"
#include "viewer/update/UpdateRefusal.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// Installs the viewer builds that the host pushes, then has the program start again as the new build.
// An offer is taken only when it is newer than the running build and was not tried before in this run,
// and only one at a time. The archive is checked and its signature verified in memory; the signed files
// are written into a private work folder beside the app folder, which then takes the running folder's
// place in one step (or goes beside it). The previous build is kept in the work folder (or where it was)
// until the new one has shown that it starts (PendingUpdate, Relaunch). Work folders that a killed attempt
// left behind are removed when the updater is made, on its queue.
//
// install() may be called from any thread and never waits; the work runs on the updater's own queue
// ("vessa.viewer.update"), the completion and the relaunch on the main queue.
class SelfUpdater {
public:
    using Refusal = UpdateRefusal;
    using Accepted = AcceptedIdentity;
    // Called with the failure text, or nothing once the new build is in place.
    using Completion = std::function<void(std::optional<std::string> failure)>;

    static constexpr std::string_view queueName = "vessa.viewer.update";
    static constexpr std::string_view workPrefix = ".VessaViewerUpdate-";
    // A work folder holding a previous build whose note could not be written takes this prefix instead:
    // no start takes it back or removes it, so the build stays for the user wherever the log said.
    static constexpr std::string_view keptPrefix = ".VessaViewerKept-";

    struct Environment {
        // The running app folder; nothing when the program runs from elsewhere.
        std::optional<std::filesystem::path> app;
        // The running program's file name in the app folder's "bin".
        std::string executableName;
        // The only key an update may be signed with; nothing: no update is trusted.
        std::optional<Ed25519::PublicKey> trustedKey;
        Queue* main = nullptr;
        Crypto* crypto = nullptr;
        // Where the user's home trash lies ($XDG_DATA_HOME).
        std::filesystem::path dataHome;
        // Open at login for the running program, and moving its entry to another executable.
        std::function<bool()> loginItemEnabled;
        std::function<void(const std::filesystem::path& executable)> pointLoginItemAt;
        // The new build is in place, the previous one still kept: end the event loop and start it on trial.
        std::function<void(std::shared_ptr<PendingUpdate> update)> relaunch;
        // A build that was put back after it failed to start earlier in this run (before the previous
        // build was started again): it is not tried again.
        std::optional<std::uint32_t> failedBuild;
    };

    // Where the new build lies, or why there is none.
    struct Outcome {
        std::optional<std::filesystem::path> location;
        std::optional<std::string> failure;
        std::shared_ptr<PendingUpdate> pending; // with the location
    };

    explicit SelfUpdater(Environment environment);
    ~SelfUpdater();

    SelfUpdater(const SelfUpdater&) = delete;
    SelfUpdater& operator=(const SelfUpdater&) = delete;

    // The running program's build from its app folder's Info.json (0 when that has none), else the
    // build it was compiled as. Read once.
    static std::uint32_t currentBuild();
    // The key compiled into this build, if any.
    static std::optional<Ed25519::PublicKey> compiledKey();
    // The running program's environment: its app folder, the compiled key, its login item, a build that
    // failed to start (from failedBuildVariable, which is then taken out of the environment).
    static Environment standard(Queue& main, std::function<void(std::shared_ptr<PendingUpdate>)> relaunch);

    // Set for the previous build when it is started again after a new one failed to start.
    static constexpr const char* failedBuildVariable = "KESTROVA_UPDATE_FAILED_BUILD";

    // The build of the app folder this updater replaces.
    std::uint32_t runningBuild() const { return runningBuild_; }

    // Whether install() would try this build now (newer, not tried before, no attempt running). Any
    // thread; answered at once under the updater's lock.
    bool willAttempt(std::uint32_t build) const;

    // Queues an attempt and returns at once. An offer that is skipped gets no completion.
    void install(std::uint32_t build, std::vector<std::uint8_t> zip, Completion completion);

    // The identities an update may have, in order of preference.
    std::vector<Accepted> accepted() const;

    // On the queue: puts the build from the archive in place of (or beside) the running app folder.
    Outcome replaceApp(std::span<const std::uint8_t> zip, std::uint32_t build);

    // On the main queue, after the completion.
    void relaunch(std::shared_ptr<PendingUpdate> update);

private:
    std::shared_ptr<PendingUpdate> installFrom(std::span<const std::uint8_t> zip, std::uint32_t build,
                                               const std::filesystem::path& app);

    Environment environment_;
    std::uint32_t runningBuild_ = 0;
    std::string runningIdentifier_;

    // Held weakly by the work queued on the main queue, which is skipped once the updater is gone.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);

    mutable std::mutex lock_;
    std::set<std::uint32_t> attempted_;
    bool busy_ = false;

    // Last, so that it stops before the fields its work uses go.
    SerialQueue queue_;
};

} // namespace kestrova

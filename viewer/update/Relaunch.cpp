/*
 * Carries an installed update from the updater to the program's main and decides which build goes
 * on. request() records the first update under the lock and calls onRequest; run() then tries the
 * new build and either commits or rolls back. After a roll back, and when finishRollBack()
 * completes one left by an earlier run, this process is replaced by the previous build.
 */
#include "viewer/update/Relaunch.h"

#include "core/platform/Log.h"
#include "os/process/ProcessImage.h"
#include "os/process/TrialStart.h"
#include "viewer/update/KeptBuild.h"
#include "viewer/update/SelfUpdater.h"

#include <cstdlib>

namespace kestrova {

namespace {

// Becomes the previous build, told not to take the failed one again in this run. Returns only when that
// failed, with 1.
int becomePrevious(const std::filesystem::path& previous, std::uint32_t failedBuild,
                   const std::vector<std::string>& originalArguments) {
    // The argument array needs writable characters, hence the copy; it must stay alive and
    // unchanged while the pointers into it are used.
    std::vector<std::string> texts = originalArguments;
    std::vector<char*> arguments;
    for (auto& text : texts) {
        arguments.push_back(text.data());
    }
    arguments.push_back(nullptr);
    ::setenv(SelfUpdater::failedBuildVariable, std::to_string(failedBuild).c_str(), 1);
    // The variable has to be set before this call, because the started build reads it from its
    // environment to skip the failed build.
    const std::string problem = ProcessImage::replace(previous, arguments.data());
    Log::line("Update: couldn't start " + previous.string() + ": " + problem);
    return 1;
}

} // namespace

void Relaunch::request(std::shared_ptr<PendingUpdate> update) {
    {
        const std::lock_guard hold(lock_);
        // The first request wins; a later one is dropped without calling onRequest again.
        if (update_) {
            return;
        }
        update_ = std::move(update);
    }
    // Called after the lock is released, so the callback can call requested() without deadlocking.
    if (onRequest) {
        onRequest();
    }
}

std::shared_ptr<PendingUpdate> Relaunch::requested() const {
    const std::lock_guard hold(lock_);
    return update_;
}

int Relaunch::run(PendingUpdate& update, const std::vector<std::string>& originalArguments) {
    std::vector<std::string> texts = originalArguments;
    std::vector<char*> arguments;
    for (auto& text : texts) {
        arguments.push_back(text.data());
    }
    arguments.push_back(nullptr);

    const std::string build = std::to_string(update.build());
    const auto failure = TrialStart::run(update.executable(), arguments.data(), readyVariable,
                                         TrialStart::Limits{readyLimit, settleTime});
    // An empty result means the trial succeeded; otherwise it holds the text for the log.
    if (!failure) {
        update.commit();
        return 0;
    }
    Log::line("Update: build " + build + " " + *failure + "; putting the previous build back");
    if (auto problem = update.rollBack()) {
        Log::line("Update: couldn't put the previous build back: " + *problem);
        if (const auto kept = update.keptPrevious()) {
            Log::line("Update: the previous build is kept at " + kept->string());
        }
        // The previous build is not back in its place, so there is nothing at previousExecutable()
        // to become.
        return 1;
    }
    return becomePrevious(update.previousExecutable(), update.build(), originalArguments);
}

std::optional<int> Relaunch::finishRollBack(const std::optional<std::filesystem::path>& app,
                                            const std::string& executableName,
                                            const std::vector<std::string>& originalArguments) {
    if (!app) {
        return std::nullopt;
    }
    // A number means that the folder at app now holds the previous build, although this process
    // still runs the failed one. Starting the same path again therefore starts the previous build.
    const auto failed = KeptBuild::putBack(*app);
    if (!failed) {
        return std::nullopt;
    }
    return becomePrevious(*app / "bin" / executableName, *failed, originalArguments);
}

} // namespace kestrova

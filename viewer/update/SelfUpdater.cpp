#include "viewer/update/SelfUpdater.h"

#include "core/platform/Brand.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/Log.h"
#include "os/archive/ZipArchive.h"
#include "os/files/FolderSwap.h"
#include "os/files/WorkFolder.h"
#include "os/process/ProcessImage.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/UpdateArchive.h"
#include "viewer/update/UpdateTexts.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

bool somethingAt(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

SelfUpdater::SelfUpdater(Environment environment) : environment_(std::move(environment)), queue_(queueName) {
    if (environment_.failedBuild) {
        attempted_.insert(*environment_.failedBuild);
    }
    if (environment_.app) {
        const AppInfo info = AppInfo::read(*environment_.app);
        runningBuild_ = info.build.value_or(0);
        runningIdentifier_ = info.identifier.value_or("");
        // Off the main thread: a killed attempt may have left a whole build (hundreds of MiB) behind.
        queue_.async([folder = environment_.app->parent_path()] {
            for (const auto& removed : WorkFolder::removeLeftovers(folder, std::string(workPrefix))) {
                Log::line("Update: removed the leftover " + removed.string());
            }
        });
    }
}

SelfUpdater::~SelfUpdater() = default;

bool SelfUpdater::willAttempt(std::uint32_t build) const {
    const std::lock_guard hold(lock_);
    return build > runningBuild_ && !attempted_.contains(build) && !busy_;
}

void SelfUpdater::install(std::uint32_t build, std::vector<std::uint8_t> zip, Completion completion) {
    {
        // Decided here, under the lock, so that willAttempt() and install() always agree and an offer
        // never waits behind a running attempt (nor piles up another archive in memory).
        const std::lock_guard hold(lock_);
        if (build <= runningBuild_ || attempted_.contains(build) || busy_) {
            return;
        }
        attempted_.insert(build);
        busy_ = true;
    }
    queue_.async([this, build, zip = std::move(zip), completion = std::move(completion)]() mutable {
        Outcome outcome = replaceApp(zip, build);
        zip.clear();
        zip.shrink_to_fit();
        {
            const std::lock_guard hold(lock_);
            busy_ = false;
        }
        environment_.main->async([this, life = std::weak_ptr<int>(life_), outcome = std::move(outcome),
                                  completion = std::move(completion)] {
            if (life.expired()) {
                return;
            }
            if (completion) {
                completion(outcome.failure);
            }
            if (outcome.pending) {
                relaunch(outcome.pending);
            }
        });
    });
}

std::vector<SelfUpdater::Accepted> SelfUpdater::accepted() const {
    std::vector<Accepted> identities;
    if (environment_.app) {
        identities.push_back({environment_.app->filename().string(), runningIdentifier_});
    }
    Accepted shipped{std::string(Brand::viewerApp) + ".app", std::string(BundleIdentifier::viewer)};
    if (identities.empty() || identities.front() != shipped) {
        identities.push_back(std::move(shipped));
    }
    return identities;
}

SelfUpdater::Outcome SelfUpdater::replaceApp(std::span<const std::uint8_t> zip, std::uint32_t build) {
    if (!environment_.app) {
        return {std::nullopt, UpdateTexts::notInAppFolder(), nullptr};
    }
    const std::filesystem::path app = *environment_.app;
    const std::filesystem::path folder = app.parent_path();
    if (::access(folder.c_str(), W_OK) != 0) {
        return {std::nullopt, UpdateTexts::noPermission(app), nullptr};
    }
    try {
        auto pending = installFrom(zip, build, app);
        std::filesystem::path location = pending->executable().parent_path().parent_path();
        return {std::move(location), std::nullopt, std::move(pending)};
    } catch (const UpdateRefusal& refusal) {
        return {std::nullopt, refusal.reason, nullptr};
    } catch (const std::exception& error) {
        return {std::nullopt, UpdateTexts::failed(error.what()), nullptr};
    }
}

std::shared_ptr<PendingUpdate> SelfUpdater::installFrom(std::span<const std::uint8_t> zip,
                                                        std::uint32_t build,
                                                        const std::filesystem::path& app) {
    const std::filesystem::path folder = app.parent_path();
    // Beside the app folder, so every rename below stays on one filesystem. Removed on every failure here;
    // after a success it holds the previous build until the new one has started.
    std::string problem;
    auto work = WorkFolder::make(folder, std::string(workPrefix) + std::to_string(build) + "-", problem);
    if (!work) {
        throw UpdateRefusal(UpdateTexts::failed(problem));
    }
    const auto archive = ZipArchive::open(zip);
    if (!archive) {
        throw UpdateRefusal(UpdateTexts::cannotUnpack());
    }
    UpdateArchive update(*archive, *environment_.crypto);
    const UpdateArchive::Verified verified = update.verify(build, accepted(), environment_.trustedKey);
    update.write(verified, *work);

    const std::string& appName = verified.identity.appName;
    const std::filesystem::path unpacked = work->path() / appName;
    // A build that cannot start would leave nothing to update it again.
    if (!ProcessImage::isExecutable(unpacked / "bin" / environment_.executableName)) {
        throw UpdateRefusal(UpdateTexts::notThisBuild(build));
    }

    PendingUpdate::Parts parts;
    parts.build = build;
    parts.executableName = environment_.executableName;
    parts.dataHome = environment_.dataHome;
    const std::filesystem::path parking = work->path() / "previous";
    // After the swap the previous folder lies where the new one was, or (without an atomic exchange) at
    // the parking place.
    const auto displacedAt = [&] { return somethingAt(parking) ? parking : unpacked; };
    if (appName == app.filename().string() && verified.identity.identifier == runningIdentifier_) {
        if (auto failure = FolderSwap::replace(app, unpacked, parking)) {
            throw UpdateRefusal(UpdateTexts::failed(*failure));
        }
        Log::line("Update: installed build " + std::to_string(build) + " at " + app.string());
        parts.target = app;
        parts.displaced = displacedAt();
        parts.work = std::move(work);
        return std::make_shared<PendingUpdate>(std::move(parts));
    }

    const std::filesystem::path target = folder / appName;
    if (somethingAt(target)) {
        if (auto failure = FolderSwap::replace(target, unpacked, parking)) {
            throw UpdateRefusal(UpdateTexts::failed(*failure));
        }
        parts.displaced = displacedAt();
    } else if (::rename(unpacked.c_str(), target.c_str()) != 0) {
        throw UpdateRefusal(UpdateTexts::failed(std::generic_category().message(errno)));
    }
    // The user's choice to open at login follows the program to its new place (and back, should the new
    // build not start).
    if (environment_.loginItemEnabled && environment_.pointLoginItemAt && environment_.loginItemEnabled()) {
        environment_.pointLoginItemAt(target / "bin" / environment_.executableName);
        parts.pointLoginItemBack = environment_.pointLoginItemAt;
    }
    // The running folder goes to the trash once the new build has started (PendingUpdate::commit).
    parts.target = target;
    parts.besideOf = app;
    parts.work = std::move(work);
    return std::make_shared<PendingUpdate>(std::move(parts));
}

void SelfUpdater::relaunch(std::shared_ptr<PendingUpdate> update) {
    if (environment_.relaunch) {
        environment_.relaunch(std::move(update));
    }
}

} // namespace kestrova

/*
 * Settles an update whose new build already stands at the target: commit() lets the previous build
 * go, while rollBack() moves the new one into the work folder and brings the previous one back.
 * Either one, once it succeeds, sets settled_, which turns later calls into no-ops, and drops the
 * work folder with whatever still lies in it. When the folders cannot be swapped back,
 * keepPrevious() arranges for the work folder to outlive this object.
 */
#include "viewer/update/PendingUpdate.h"

#include "core/platform/Log.h"
#include "os/files/AtomicFile.h"
#include "os/files/FolderSwap.h"
#include "os/files/Trash.h"
#include "os/files/WorkFolder.h"
#include "viewer/update/KeptBuild.h"
#include "viewer/update/SelfUpdater.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace kestrova {

namespace {

// The name a work folder takes when its note could not be written: the same random ending, another prefix.
std::string keptName(const std::string& workName) {
    const std::string_view prefix = SelfUpdater::workPrefix;
    // For example, ".VessaViewerUpdate-57-x" becomes ".VessaViewerKept-57-x"; a name without the
    // work prefix is kept whole behind the new one.
    const std::string rest = workName.starts_with(prefix) ? workName.substr(prefix.size()) : workName;
    return std::string(SelfUpdater::keptPrefix) + rest;
}

} // namespace

PendingUpdate::PendingUpdate(Parts parts) : parts_(std::move(parts)) {}

PendingUpdate::~PendingUpdate() = default;

std::filesystem::path PendingUpdate::executable() const {
    return parts_.target / "bin" / parts_.executableName;
}

std::filesystem::path PendingUpdate::previousExecutable() const {
    // An install beside never moved the running folder, so the previous executable is still there;
    // otherwise it is back at the target after the swap.
    return (parts_.besideOf ? *parts_.besideOf : parts_.target) / "bin" / parts_.executableName;
}

void PendingUpdate::commit() {
    if (settled_) {
        return;
    }
    settled_ = true;
    if (parts_.besideOf) {
        const std::filesystem::path& old = *parts_.besideOf;
        const std::string installed = "Update: installed " + parts_.target.filename().string() + " build " +
                                      std::to_string(parts_.build) + " at " + parts_.target.string();
        std::string problem;
        // A failed move is only logged: the update stands either way.
        if (Trash::moveToTrash(old, parts_.dataHome, problem)) {
            Log::line(installed + "; moved " + old.string() + " to the Trash");
        } else {
            Log::line(installed + "; couldn't move " + old.string() + " to the Trash: " + problem);
        }
    }
    // For an update in place this is the step that removes the previous build, which lies in the
    // work folder.
    parts_.work.reset();
}

std::optional<std::string> PendingUpdate::rollBack() {
    if (settled_) {
        return std::nullopt;
    }
    // Inside the work folder, so that the failed build goes with it at the reset below.
    const std::filesystem::path failed = parts_.work->path() / "failed";
    if (parts_.displaced) {
        if (auto problem = FolderSwap::replace(parts_.target, *parts_.displaced, failed)) {
            keepPrevious();
            return problem;
        }
    } else if (::rename(parts_.target.c_str(), failed.c_str()) != 0) {
        // Nothing stood at the target before, so there is no displaced build to keep; the update
        // stays unsettled.
        return AtomicFile::describe(errno);
    }
    settled_ = true;
    if (parts_.besideOf && parts_.pointLoginItemBack) {
        parts_.pointLoginItemBack(*parts_.besideOf / "bin" / parts_.executableName);
    }
    parts_.work.reset();
    return std::nullopt;
}

// Called only when swapping back failed, so displaced is set and is used without a check.
void PendingUpdate::keepPrevious() {
    KeptBuild::Note note;
    note.failedBuild = parts_.build;
    note.place = parts_.target.filename().string();
    note.inPlace = !parts_.besideOf;
    struct stat failed {};
    // The inode lets a later start tell the failed build from one put at the same place since;
    // lstat doesn't follow a link, so a link there leaves 0.
    if (::lstat(parts_.target.c_str(), &failed) == 0 && S_ISDIR(failed.st_mode)) {
        note.failedFolder = failed.st_ino;
    }
    note.previous = parts_.displaced->filename().string();
    if (auto problem = parts_.work->keep(KeptBuild::write(note))) {
        const std::filesystem::path unnoted = parts_.work->path();
        Log::line("Update: couldn't note what the kept folder " + unnoted.string() + " holds: " + *problem);
        // Without its note the next start takes the folder for a leftover and removes the previous build
        // with it; under a name outside the work folders' it is never taken back, but never removed either.
        if (auto notRenamed = parts_.work->rename(keptName(unnoted.filename().string()))) {
            Log::line("Update: couldn't rename it either: " + *notRenamed + "; the previous build is at " +
                      parts_.displaced->string() + ", where the next start may remove it as a leftover");
            // kept_ stays empty here, so the caller doesn't report a lasting place for the build.
            return;
        }
        // The rename moved the previous build along with its folder, so its recorded path has to
        // be rebuilt from the new one.
        parts_.displaced = parts_.work->path() / note.previous;
        Log::line("Update: renamed the kept folder to " + parts_.work->path().string() +
                  " so that no start removes it");
    }
    kept_ = *parts_.displaced;
}

} // namespace kestrova

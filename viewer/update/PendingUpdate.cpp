#include "viewer/update/PendingUpdate.h"

#include "core/platform/Log.h"
#include "os/files/AtomicFile.h"
#include "os/files/FolderSwap.h"
#include "os/files/Trash.h"
#include "os/files/WorkFolder.h"
#include "viewer/update/KeptBuild.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace kestrova {

PendingUpdate::PendingUpdate(Parts parts) : parts_(std::move(parts)) {}

PendingUpdate::~PendingUpdate() = default;

std::filesystem::path PendingUpdate::executable() const {
    return parts_.target / "bin" / parts_.executableName;
}

std::filesystem::path PendingUpdate::previousExecutable() const {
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
        if (Trash::moveToTrash(old, parts_.dataHome, problem)) {
            Log::line(installed + "; moved " + old.string() + " to the Trash");
        } else {
            Log::line(installed + "; couldn't move " + old.string() + " to the Trash: " + problem);
        }
    }
    parts_.work.reset();
}

std::optional<std::string> PendingUpdate::rollBack() {
    if (settled_) {
        return std::nullopt;
    }
    const std::filesystem::path failed = parts_.work->path() / "failed";
    if (parts_.displaced) {
        if (auto problem = FolderSwap::replace(parts_.target, *parts_.displaced, failed)) {
            keepPrevious();
            return problem;
        }
    } else if (::rename(parts_.target.c_str(), failed.c_str()) != 0) {
        return AtomicFile::describe(errno);
    }
    settled_ = true;
    if (parts_.besideOf && parts_.pointLoginItemBack) {
        parts_.pointLoginItemBack(*parts_.besideOf / "bin" / parts_.executableName);
    }
    parts_.work.reset();
    return std::nullopt;
}

void PendingUpdate::keepPrevious() {
    KeptBuild::Note note;
    note.failedBuild = parts_.build;
    note.place = parts_.target.filename().string();
    note.inPlace = !parts_.besideOf;
    struct stat failed {};
    if (::lstat(parts_.target.c_str(), &failed) == 0 && S_ISDIR(failed.st_mode)) {
        note.failedFolder = failed.st_ino;
    }
    note.previous = parts_.displaced->filename().string();
    if (auto problem = parts_.work->keep(KeptBuild::write(note))) {
        Log::line("Update: couldn't note what the kept folder " + parts_.work->path().string() +
                  " holds: " + *problem);
    }
    kept_ = *parts_.displaced;
}

} // namespace kestrova

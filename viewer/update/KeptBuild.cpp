/*
 * Keeps track of a previous build left in a work folder after a failed update, and tries to put it
 * back. write() and read() turn the note stored with that folder into JSON and back. putBack()
 * goes through the work folders kept beside the app and, by note and by what is on disk, restores
 * the previous build, removes an empty leftover or keeps the folder for later.
 */
#include "viewer/update/KeptBuild.h"

#include "core/platform/Log.h"
#include "os/files/FolderSwap.h"
#include "os/files/WorkFolder.h"
#include "os/settings/BoundedJson.h"
#include "viewer/update/AppInfo.h"
#include "viewer/update/SelfUpdater.h"

#include <limits>
#include <sys/stat.h>

namespace kestrova {

namespace {

// These names are joined to paths or compared with a folder's name. A slash or ".." would lead out
// of the work folder, and a null character would cut the path short in system calls.
bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

} // namespace

std::string KeptBuild::write(const Note& note) {
    // read() looks for these same five keys and refuses a note that lacks one, so both must change
    // together.
    nlohmann::json document = {{"failedBuild", note.failedBuild},
                               {"place", note.place},
                               {"inPlace", note.inPlace},
                               {"failedFolder", note.failedFolder},
                               {"previous", note.previous}};
    return document.dump();
}

std::optional<KeptBuild::Note> KeptBuild::read(std::string_view text) {
    const auto document = BoundedJson::parse(text);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto failedBuild = document->find("failedBuild");
    const auto place = document->find("place");
    const auto inPlace = document->find("inPlace");
    const auto failedFolder = document->find("failedFolder");
    const auto previous = document->find("previous");
    const auto end = document->end();
    // All or nothing: every field's presence and type is checked before any is fetched, and a
    // build above 32 bits is refused rather than cut.
    if (failedBuild == end || !failedBuild->is_number_unsigned() ||
        failedBuild->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max() || place == end ||
        !place->is_string() || inPlace == end || !inPlace->is_boolean() || failedFolder == end ||
        !failedFolder->is_number_unsigned() || previous == end || !previous->is_string()) {
        return std::nullopt;
    }
    Note note;
    note.failedBuild = static_cast<std::uint32_t>(failedBuild->get<std::uint64_t>());
    note.place = place->get<std::string>();
    note.inPlace = inPlace->get<bool>();
    note.failedFolder = failedFolder->get<std::uint64_t>();
    note.previous = previous->get<std::string>();
    if (!plainName(note.place) || !plainName(note.previous)) {
        return std::nullopt;
    }
    return note;
}

// Gives the number of the failed build that was replaced, or nothing when no build was put back.
std::optional<std::uint32_t> KeptBuild::putBack(const std::filesystem::path& app) {
    std::optional<std::uint32_t> back;
    struct stat standing {};
    // lstat does not follow links, so a symbolic link to a folder does not count as the app
    // standing there.
    const bool appStands = ::lstat(app.c_str(), &standing) == 0 && S_ISDIR(standing.st_mode);
    for (auto& work : WorkFolder::takeKept(app.parent_path(), std::string(SelfUpdater::workPrefix))) {
        const auto note = read(work->note());
        if (!note) {
            // What is wrong with the note is unknown, so the folder is kept with its note text
            // unchanged.
            work->keep(work->note());
            Log::line("Update: the previous build is kept at " + work->path().string());
            continue;
        }
        const std::filesystem::path previous = work->path() / note->previous;
        struct stat kept {};
        if (::lstat(previous.c_str(), &kept) != 0 || !S_ISDIR(kept.st_mode)) {
            // Copied first, because the log line needs the path after work is gone.
            const std::string folder = work->path().string();
            work.reset();
            Log::line("Update: removed the leftover " + folder);
            continue;
        }
        // Only the failed build itself gives way: the folder the roll back could not swap, still holding
        // that build. Anything put there since is the user's (or a later update's) and stays.
        const bool failedStandsThere =
            !back && note->inPlace && note->failedFolder != 0 && appStands &&
            note->place == app.filename().string() && standing.st_dev == kept.st_dev &&
            standing.st_ino == note->failedFolder && AppInfo::read(app).build == note->failedBuild;
        // An inode number identifies a folder only within one file system, hence the device
        // comparison beside it. The app was examined once, before the loop; after a swap that
        // result is out of date, so !back allows one restore per call. Info.json is read last,
        // only when the cheaper tests pass.
        if (failedStandsThere) {
            // A returned value is the problem. Control then falls through to keep() below, so the
            // previous build is not lost.
            if (auto problem = FolderSwap::replace(app, previous, work->path() / "failed")) {
                Log::line("Update: couldn't put the previous build back: " + *problem);
            } else {
                work.reset();
                Log::line("Update: put the previous build back at " + app.string());
                back = note->failedBuild;
                continue;
            }
        }
        work->keep(work->note());
        Log::line("Update: the previous build is kept at " + previous.string());
    }
    return back;
}

} // namespace kestrova

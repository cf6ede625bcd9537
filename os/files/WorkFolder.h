#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kestrova {

// A private folder for one piece of work (mode 0700, a fresh unguessable name, made with mkdtemp), removed
// with everything in it when the object goes, whatever happened meanwhile. Files are created exclusively
// and never through a link, so nothing planted in the folder can redirect a write. While the object lives
// the folder is locked (flock), so that removeLeftovers() in this or another process leaves it alone; a
// process that is killed lets go of the lock, and its folder then counts as left over. A folder whose owner
// chose to keep() it is never left over: it waits, with a note of what it holds, for takeKept().
class WorkFolder {
public:
    // A new folder inside `parent`, its name `prefix` followed by six random characters. Nothing, with
    // the system's description in `problem`, when it cannot be made.
    static std::unique_ptr<WorkFolder> make(const std::filesystem::path& parent, const std::string& prefix,
                                            std::string& problem);
    ~WorkFolder();

    // Removes the folders in `parent` whose names begin with `prefix`, are this user's, unchanged for ten
    // seconds, not locked by a live WorkFolder and not kept: the remains of work that was killed. Links are
    // never followed. Returns the paths removed.
    static std::vector<std::filesystem::path> removeLeftovers(const std::filesystem::path& parent,
                                                              const std::string& prefix);

    // The kept folders in `parent` whose names begin with `prefix` (this user's, never through a link, none
    // that a live WorkFolder holds), each locked for the caller with its note. Like a new folder, one is
    // removed when the caller lets go of it, unless the caller keeps it again.
    static std::vector<std::unique_ptr<WorkFolder>> takeKept(const std::filesystem::path& parent,
                                                             const std::string& prefix);

    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Leaves the folder and everything in it when the object goes, with `note` (what it holds, for
    // whoever takes it back) in a file of its own. The folder outlives the object even when the note
    // cannot be written (the system's description of that failure then), but without a note it may count
    // as left over: rename() it out of the prefix's way.
    std::optional<std::string> keep(std::string_view note);
    // Gives the folder another name in the same parent, never over anything there. The system's
    // description of a failure.
    std::optional<std::string> rename(const std::string& name);
    // The note of a folder found by takeKept().
    const std::string& note() const { return note_; }

    // Makes a folder (and the missing ones above it) below this one. Returns the system's description
    // of a failure.
    std::optional<std::string> makeFolder(const std::filesystem::path& relative, mode_t mode);

    // Starts a new file below this one (its folder must exist); it takes its mode when it is finished.
    class File;
    std::unique_ptr<File> create(const std::filesystem::path& relative, std::string& problem);

private:
    WorkFolder(std::filesystem::path path, int lock);

    std::filesystem::path path_;
    int lock_ = -1; // the folder, open and flocked
    bool kept_ = false;
    std::string note_;
};

class WorkFolder::File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File();

    File(const File&) = delete;
    File& operator=(const File&) = delete;

    std::optional<std::string> write(std::span<const std::uint8_t> bytes);
    // Sets the mode (not subject to the umask), flushes the file to disk and closes it.
    std::optional<std::string> finish(mode_t mode);

private:
    int fd_;
};

} // namespace kestrova

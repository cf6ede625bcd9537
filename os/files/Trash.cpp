/*
 * Moves an item into a trash folder on the item's own filesystem by a rename, after recording its
 * origin. The device number of the item picks the place: the home trash, or one at the top of the
 * mounted filesystem. The folders are then made or checked, a free name is reserved through an
 * exclusively created info file, and the item is renamed to that name. Each failure after the
 * reservation removes the info file again, so no record stays without its item.
 */
#include "os/files/Trash.h"

#include "os/files/AtomicFile.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::Trash {

namespace {

struct Place {
    std::filesystem::path trash;
    std::string recordedPath; // absolute for the home trash, relative to the top folder otherwise
};

// A trash folder of our own: a real folder owned by us (never a link), made 0700 when missing.
bool ownFolder(const std::filesystem::path& folder, bool create) {
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// Climbs while the parent is on the same device. For /media/usb/docs/a.txt, with the filesystem
// mounted at /media/usb, it stops there because /media has another device number. It also stops at
// the root, which is its own parent.
std::optional<std::filesystem::path> topFolder(const std::filesystem::path& item, dev_t device) {
    std::filesystem::path current = item.parent_path();
    for (;;) {
        const std::filesystem::path above = current.parent_path();
        struct stat info {};
        if (above == current || ::stat(above.c_str(), &info) != 0 || info.st_dev != device) {
            return current;
        }
        current = above;
    }
}

// The filesystem the folder is on, or will be on once made: that of its nearest existing ancestor.
std::optional<dev_t> deviceOf(std::filesystem::path folder) {
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) {
            return info.st_dev;
        }
        // The root, or the empty path left at the end of a relative one, has no further ancestor
        // to try.
        if (folder.parent_path() == folder) {
            return std::nullopt;
        }
        folder = folder.parent_path();
    }
}

std::optional<Place> placeFor(const std::filesystem::path& item, const std::filesystem::path& dataHome,
                              dev_t device) {
    // An empty or relative data home is passed over in favour of the top folder. The home trash
    // records the item's path as given.
    if (!dataHome.empty() && dataHome.is_absolute() && deviceOf(dataHome) == device) {
        return Place{dataHome / "Trash", item.string()};
    }
    const auto top = topFolder(item, device);
    if (!top) {
        return std::nullopt;
    }
    const std::string uid = std::to_string(::getuid());
    std::string relative = std::filesystem::relative(item, *top).string();
    struct stat shared {};
    const std::filesystem::path sharedTrash = *top / ".Trash";
    // The shared folder counts if it is a real folder with the sticky bit, which stops users from
    // removing each other's entries. Otherwise the per-user folder beside it is used.
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        return Place{sharedTrash / uid, relative};
    }
    return Place{*top / (".Trash-" + uid), relative};
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The format gives 19 characters and a terminator, so 32 are enough for four-digit years.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

std::string encodePath(const std::string& path) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Made unsigned because a plain char may be negative, which would spoil the shift and the
        // digit lookup below. A space, 0x20, becomes %20, and a two-byte UTF-8 character becomes
        // two such groups.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
                           c == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(digits[byte >> 4]);
            out.push_back(digits[byte & 0xF]);
        }
    }
    return out;
}

std::optional<std::filesystem::path>
moveToTrash(const std::filesystem::path& item, const std::filesystem::path& dataHome, std::string& problem) {
    struct stat info {};
    // lstat() makes a link count as the item itself, so the link is moved and its target stays
    // where it is.
    if (::lstat(item.c_str(), &info) != 0) {
        problem = AtomicFile::describe(errno);
        return std::nullopt;
    }
    const auto place = placeFor(item, dataHome, info.st_dev);
    if (!place) {
        problem = "no trash on the item's filesystem";
        return std::nullopt;
    }
    // Applies to the home trash alone: its data home may not exist yet, while ownFolder() makes
    // just one level. A top folder already exists.
    if (place->trash.parent_path() == dataHome && !dataHome.empty()) {
        if (auto failure = AtomicFile::makeFolders(dataHome, 0700)) {
            problem = *failure;
            return std::nullopt;
        }
    }
    const std::filesystem::path files = place->trash / "files";
    const std::filesystem::path infos = place->trash / "info";
    // The trash folder comes first, since the other two are made inside it.
    if (!ownFolder(place->trash, true) || !ownFolder(files, true) || !ownFolder(infos, true)) {
        problem = "no usable trash folder at " + place->trash.string();
        return std::nullopt;
    }
    const std::string base = item.filename().string();
    const std::string record =
        "[Trash Info]\nPath=" + encodePath(place->recordedPath) + "\nDeletionDate=" + deletionDate() + "\n";
    // The info file is made first and exclusively: it reserves the name in the trash.
    for (int attempt = 1; attempt <= 1000; ++attempt) {
        // Names run from a.txt through a.txt.2 up to a.txt.1000.
        const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const std::filesystem::path infoFile = infos / (name + ".trashinfo");
        // O_EXCL makes creation and the test for an existing name one step, so two programs cannot
        // both reserve the same name.
        const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue;
        }
        if (fd < 0) {
            problem = AtomicFile::describe(errno);
            return std::nullopt;
        }
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        const int writeError = errno;
        ::close(fd);
        const std::filesystem::path destination = files / name;
        if (!written) {
            ::unlink(infoFile.c_str());
            problem = AtomicFile::describe(writeError);
            return std::nullopt;
        }
        struct stat existing {};
        // rename() would silently replace a file standing here, so the name is given up.
        if (::lstat(destination.c_str(), &existing) == 0) {
            ::unlink(infoFile.c_str());
            continue; // a file without its info: leave it, take the next name
        }
        if (::rename(item.c_str(), destination.c_str()) != 0) {
            // Saved before unlink(), which can overwrite errno.
            const int renameError = errno;
            ::unlink(infoFile.c_str());
            problem = AtomicFile::describe(renameError);
            return std::nullopt;
        }
        return destination;
    }
    problem = "no free name in the trash";
    return std::nullopt;
}

} // namespace kestrova::Trash

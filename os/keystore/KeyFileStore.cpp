/*
 * Keeps each key in its own small file inside a per-service folder and turns system errors into
 * KeyStore status values. Names are checked first, then the service's folder is opened once and
 * files are reached relative to that descriptor, so swapping the folder's path midway cannot send
 * a call elsewhere. Adding writes a hidden temporary file and renames it at the end, so a reader
 * sees a whole key or none. The object holds nothing but the root path; the state shared between
 * calls and programs is the folder tree itself.
 */
#include "os/keystore/KeyFileStore.h"

#include "os/files/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova {

namespace {

constexpr std::string_view suffix = ".key";
// Far more than any key; a longer file is not a key and is read only this far.
constexpr std::size_t readLimit = 4096;

// Names become file names: nothing that could leave the folder or hide as a temporary file.
bool isSafeName(const std::string& name) {
    // The leading dot also rules out "." and "..", which contain no slash but name other folders.
    if (name.empty() || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        // A NUL would cut the name short at c_str(): account "a\0b" would end up as the file "a",
        // without its suffix.
        if (c == '/' || c == '\0') {
            return false;
        }
    }
    return true;
}

// A missing account passes here because remove() allows it; find() and add() ask for one
// themselves.
bool isValid(const KeyStore::Query& query) {
    return isSafeName(query.service) && (!query.account || isSafeName(*query.account));
}

// Opens the service's folder without following a link in its place.
int openFolder(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Whoever can write the folder can swap the key, so it must be as private as the files.
bool isPrivateFolder(int folder) {
    // Looks at the open descriptor, so the folder checked is the one used afterwards. The mask
    // picks the group and other bits: 0700 gives 0 and passes, 0750 leaves 0050 and fails.
    struct stat info {};
    return ::fstat(folder, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

int failure(int error) {
    // O_NOFOLLOW reports a link as ELOOP, and combined with O_DIRECTORY it can be ENOTDIR, so both
    // mean that something else sits in the item's place.
    if (error == ELOOP || error == ENOTDIR) {
        return KeyStore::refused;
    }
    return -error;
}

bool isPrivate(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

} // namespace

KeyFileStore::KeyFileStore(std::filesystem::path rootFolder) : root_(std::move(rootFolder)) {}

// Only joins the parts, without checking the names.
std::filesystem::path KeyFileStore::pathOf(const std::string& service, const std::string& account) const {
    return root_ / service / (account + std::string(suffix));
}

KeyStore::Found KeyFileStore::find(const Query& query) {
    if (!isValid(query) || !query.account) {
        return {badParameter, std::nullopt};
    }
    if (root_.empty()) {
        return {-ENOENT, std::nullopt};
    }
    const int folder = openFolder(root_ / query.service);
    if (folder < 0) {
        return {errno == ENOENT ? itemNotFound : failure(errno), std::nullopt};
    }
    if (!isPrivateFolder(folder)) {
        ::close(folder);
        return {refused, std::nullopt};
    }
    const std::string name = *query.account + std::string(suffix);
    // O_NONBLOCK keeps the open from hanging when the name is a FIFO without a writer; isPrivate()
    // then turns it down as not a regular file.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Saved at once, since close() may overwrite errno.
    const int openError = errno;
    ::close(folder);
    if (fd < 0) {
        return {openError == ENOENT ? itemNotFound : failure(openError), std::nullopt};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isPrivate(info)) {
        ::close(fd);
        return {refused, std::nullopt};
    }
    // One byte more than the limit, so a file that is too long comes back as 4097 bytes and can be
    // told from one of exactly 4096.
    std::vector<std::uint8_t> data(readLimit + 1);
    std::size_t filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, data.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return {failure(error), std::nullopt};
        }
        if (got == 0) {
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // Cuts the buffer to what was read; an empty file gives success with no bytes.
    data.resize(filled);
    return {success, std::move(data)};
}

int KeyFileStore::add(const Query& query, std::span<const std::uint8_t> value, const Attributes&) {
    if (!isValid(query) || !query.account) {
        return badParameter;
    }
    if (root_.empty()) {
        return -ENOENT;
    }
    const std::filesystem::path folderPath = root_ / query.service;
    if (const int error = AtomicFile::createFolders(folderPath, 0700)) {
        return failure(error);
    }
    const int folder = openFolder(folderPath);
    if (folder < 0) {
        return failure(errno);
    }
    if (!isPrivateFolder(folder)) {
        ::close(folder);
        return refused;
    }
    const std::string name = *query.account + std::string(suffix);
    int fd = -1;
    std::string temporary;
    // Only a name already taken is worth another try; any other error ends the loop. After 100
    // taken names the result is -EEXIST, not duplicateItem, because nothing was learned about the
    // key itself.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char random[32];
        std::snprintf(random, sizeof random, ".%s.%08x", "new", static_cast<unsigned>(::random()));
        // Gives for example ".new.0000002a-alice.key". The leading dot keeps it apart from every
        // name isSafeName() accepts and from the listing in remove().
        temporary = std::string(random) + "-" + name;
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        const int error = errno;
        ::close(folder);
        return failure(error);
    }
    int error = 0;
    std::span<const std::uint8_t> rest = value;
    // write() may take only part: with 32 bytes and 20 taken, the next round offers the last 12.
    // An interrupted call is repeated with the same rest.
    while (error == 0 && !rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno != EINTR) {
                error = errno;
            }
            continue;
        }
        rest = rest.subspan(static_cast<std::size_t>(written));
    }
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete key.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    // close() can report a late write error, but an earlier error is the one kept.
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    // Never replace: a key someone else made in the meantime is the one to keep.
    if (error == 0 && ::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
    }
    // The temporary file still exists after any failure up to here. EEXIST can only come from the
    // rename, so it means that the key is already there.
    if (error != 0) {
        ::unlinkat(folder, temporary.c_str(), 0);
        ::close(folder);
        return error == EEXIST ? duplicateItem : failure(error);
    }
    ::fsync(folder);
    ::close(folder);
    return success;
}

int KeyFileStore::remove(const Query& query) {
    if (!isValid(query)) {
        return badParameter;
    }
    if (root_.empty()) {
        return -ENOENT;
    }
    const int folder = openFolder(root_ / query.service);
    if (folder < 0) {
        return errno == ENOENT ? itemNotFound : failure(errno);
    }
    int status = itemNotFound;
    // A name that is already gone leaves the status as it was, so removing a missing key ends as
    // itemNotFound.
    const auto removeOne = [&](const std::string& name) {
        if (::unlinkat(folder, name.c_str(), 0) == 0) {
            status = success;
        } else if (errno != ENOENT) {
            status = failure(errno);
        }
    };
    if (query.account) {
        removeOne(*query.account + std::string(suffix));
    } else {
        // fdopendir() takes over its descriptor and closedir() closes it; the duplicate leaves
        // `folder` open for the unlinkat() calls.
        const int listing = ::dup(folder);
        DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
        // Collected before anything is removed, since deleting entries during readdir() can affect
        // what it still returns.
        std::vector<std::string> names;
        if (entries != nullptr) {
            while (const dirent* entry = ::readdir(entries)) {
                const std::string_view entryName(entry->d_name);
                if (entryName.front() != '.' && entryName.ends_with(suffix)) {
                    names.emplace_back(entryName);
                }
            }
            ::closedir(entries);
        } else if (listing >= 0) {
            ::close(listing);
        }
        for (const std::string& name : names) {
            removeOne(name);
        }
    }
    if (status == success) {
        ::fsync(folder);
    }
    ::close(folder);
    return status;
}

} // namespace kestrova

#include "os/archive/ZipArchive.h"

#include <algorithm>
#include <array>
#include <optional>
#include <sys/stat.h>
#include <zip.h>

namespace kestrova {

namespace {

std::uint64_t little(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t index = width; index-- > 0;) {
        value = (value << 8) | bytes[at + index];
    }
    return value;
}

// libzip hands out names as C strings, so a name with a NUL byte in it would reach us cut short, as
// another name. The central directory is read here once more, by hand, only to count its entries and
// to find such names. Nothing when it cannot be read (libzip may be more forgiving; we are not).
std::optional<std::size_t> namesWithoutNul(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t endSize = 22;
    if (bytes.size() < endSize) {
        return std::nullopt;
    }
    // The end record, searched backwards past a comment of at most 65535 bytes.
    std::optional<std::size_t> end;
    const std::size_t lowest = bytes.size() - endSize > 65535 ? bytes.size() - endSize - 65535 : 0;
    for (std::size_t at = bytes.size() - endSize + 1; at-- > lowest;) {
        if (little(bytes, at, 4) == 0x06054b50 && at + endSize + little(bytes, at + 20, 2) == bytes.size()) {
            end = at;
            break;
        }
    }
    if (!end) {
        return std::nullopt;
    }
    std::uint64_t count = little(bytes, *end + 10, 2);
    std::uint64_t size = little(bytes, *end + 12, 4);
    std::uint64_t offset = little(bytes, *end + 16, 4);
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        // Zip64: the locator just before the end record points at the larger end record.
        if (*end < 20 || little(bytes, *end - 20, 4) != 0x07064b50) {
            return std::nullopt;
        }
        const std::uint64_t end64 = little(bytes, *end - 20 + 8, 8);
        if (end64 > bytes.size() - 56 || little(bytes, end64, 4) != 0x06064b50) {
            return std::nullopt;
        }
        count = little(bytes, end64 + 32, 8);
        size = little(bytes, end64 + 40, 8);
        offset = little(bytes, end64 + 48, 8);
    }
    if (offset > bytes.size() || size > bytes.size() - offset) {
        return std::nullopt;
    }
    std::size_t at = offset;
    const std::size_t stop = offset + size;
    for (std::uint64_t entry = 0; entry < count; ++entry) {
        if (stop - at < 46 || little(bytes, at, 4) != 0x02014b50) {
            return std::nullopt;
        }
        const std::size_t nameLength = little(bytes, at + 28, 2);
        const std::size_t rest = nameLength + little(bytes, at + 30, 2) + little(bytes, at + 32, 2);
        if (stop - at - 46 < rest) {
            return std::nullopt;
        }
        const auto name = bytes.subspan(at + 46, nameLength);
        if (std::find(name.begin(), name.end(), 0) != name.end()) {
            return std::nullopt;
        }
        at += 46 + rest;
    }
    return count;
}

} // namespace

std::unique_ptr<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return nullptr;
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        return nullptr;
    }
    auto opened = std::unique_ptr<ZipArchive>(new ZipArchive(archive));
    // Both readings must agree on what the archive holds.
    if (namesWithoutNul(bytes) != opened->size()) {
        return nullptr;
    }
    return opened;
}

ZipArchive::ZipArchive(zip* archive) : archive_(archive) {}

ZipArchive::~ZipArchive() {
    zip_discard(archive_);
}

std::size_t ZipArchive::size() const {
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    return count < 0 ? 0 : static_cast<std::size_t>(count);
}

Archive::Entry ZipArchive::entry(std::size_t index) const {
    Entry entry;
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    entry.name = name != nullptr ? name : "";
    const bool namedAsFolder = !entry.name.empty() && entry.name.back() == '/';
    entry.kind = namedAsFolder ? Entry::Kind::folder : Entry::Kind::file;

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX) {
        return entry;
    }
    const std::uint32_t mode = attributes >> 16;
    if (mode == 0) {
        return entry; // a Unix archiver that recorded no mode
    }
    entry.mode = mode & 07777;
    switch (mode & S_IFMT) {
    case S_IFREG:
        entry.kind = namedAsFolder ? Entry::Kind::other : Entry::Kind::file;
        break;
    case S_IFDIR:
        entry.kind = Entry::Kind::folder;
        break;
    case S_IFLNK:
        entry.kind = Entry::Kind::link;
        break;
    case 0:
        break;
    default:
        entry.kind = Entry::Kind::other;
        break;
    }
    return entry;
}

bool ZipArchive::read(std::size_t index, const Sink& sink) {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) {
        return false;
    }
    std::array<std::uint8_t, 65536> buffer{};
    bool good = true;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            good = false;
            break;
        }
        if (got == 0) {
            break;
        }
        if (!sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)))) {
            good = false;
            break;
        }
    }
    // A checksum mismatch shows at the close.
    if (zip_fclose(file) != 0) {
        good = false;
    }
    return good;
}

} // namespace kestrova

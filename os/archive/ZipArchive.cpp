#include "os/archive/ZipArchive.h"

#include <array>
#include <sys/stat.h>
#include <zip.h>

namespace kestrova {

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
    return std::unique_ptr<ZipArchive>(new ZipArchive(archive));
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

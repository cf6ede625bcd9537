/*
 * Builds a zip archive in memory with libzip and returns its finished bytes. Each entry method
 * hands its content to add(), which creates the entry and records its Unix type and mode. libzip
 * reads that content only when bytes() closes the archive, so the strings and generator states
 * behind the sources must live until then. bytes() ends the build: it clears archive_, which the
 * entry methods need, so no entry may be added after it.
 */
#include "ZipBuilder.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <zip.h>

namespace kestrova::test {

namespace {

zip_source_t* asSource(void* source) {
    return static_cast<zip_source_t*>(source);
}

zip_t* asArchive(void* archive) {
    return static_cast<zip_t*>(archive);
}

struct Zeros {
    std::uint64_t size;
    std::uint64_t produced = 0;
};

// libzip calls this once per command while it writes the entry, with `state` pointing at the Zeros
// that zeros() allocated. Reads are made up on demand, so an entry of any size costs no more
// memory than libzip's own buffer.
zip_int64_t zeroSource(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* zeros = static_cast<Zeros*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        zeros->produced = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The last read is cut to what remains, and then 0 marks the end: a size of 10 read 8
        // bytes at a time gives 8, 2 and 0.
        const zip_uint64_t left = zeros->size - zeros->produced;
        const zip_uint64_t count = length < left ? length : left;
        std::memset(data, 0, count);
        zeros->produced += count;
        return static_cast<zip_int64_t>(count);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = zeros->size;
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // libzip owns the state once the source exists and sends this command when it drops the
        // source, so nothing else may delete it.
        delete zeros;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variable argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

} // namespace

ZipBuilder::ZipBuilder() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    archive_ = zip_open_from_source(asSource(source_), ZIP_TRUNCATE, &error);
    zip_error_fini(&error);
    if (archive_ == nullptr) {
        throw std::runtime_error("couldn't start a zip archive");
    }
    // The archive took over the first reference and drops it when closed or discarded. This second
    // one keeps the buffer alive so that bytes() can read it back.
    zip_source_keep(asSource(source_));
}

ZipBuilder::~ZipBuilder() {
    // Still set when bytes() was never called or its close failed. The archive goes before the
    // kept strings because its sources point into them.
    if (archive_ != nullptr) {
        zip_discard(asArchive(archive_));
    }
    zip_source_free(asSource(source_));
    for (std::string* bytes : kept_) {
        delete bytes;
    }
}

void ZipBuilder::add(const std::string& name, void* source, std::uint32_t fullMode, bool folder) {
    zip_int64_t index = 0;
    if (folder) {
        index = zip_dir_add(asArchive(archive_), name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
        index = zip_file_add(asArchive(archive_), name.c_str(), asSource(source), ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) {
        throw std::runtime_error("couldn't add " + name + ": " + zip_strerror(asArchive(archive_)));
    }
    // Zip keeps the Unix mode in the upper 16 bits of the external attributes: a regular file with
    // 0644 is 0x81A4, stored as 0x81A40000.
    zip_file_set_external_attributes(asArchive(archive_), static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     fullMode << 16);
}

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& bytes, std::uint32_t mode) {
    // The source borrows these characters rather than copying them. A string of its own on the
    // heap keeps its address while kept_ grows, which a short string held directly in the vector
    // would not.
    auto* kept = new std::string(bytes);
    kept_.push_back(kept);
    zip_source_t* source = zip_source_buffer(asArchive(archive_), kept->data(), kept->size(), 0);
    add(name, source, S_IFREG | mode, false);
    if (bytes.size() < 64) {
        // A deflate stream per tiny entry makes archives of thousands of entries slow to write.
        const zip_int64_t index = zip_name_locate(asArchive(archive_), name.c_str(), 0);
        zip_set_file_compression(asArchive(archive_), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name, std::uint32_t mode) {
    add(name, nullptr, S_IFDIR | mode, true);
    return *this;
}

// A link is stored as an entry whose content is the target path and whose mode says S_IFLNK.
ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target) {
    auto* kept = new std::string(target);
    kept_.push_back(kept);
    zip_source_t* source = zip_source_buffer(asArchive(archive_), kept->data(), kept->size(), 0);
    add(name, source, S_IFLNK | 0777, false);
    return *this;
}

ZipBuilder& ZipBuilder::special(const std::string& name, std::uint32_t type) {
    zip_source_t* source = zip_source_buffer(asArchive(archive_), "", 0, 0);
    add(name, source, type | 0644, false);
    return *this;
}

ZipBuilder& ZipBuilder::zeros(const std::string& name, std::uint64_t size) {
    zip_source_t* source = zip_source_function(asArchive(archive_), zeroSource, new Zeros{size});
    add(name, source, S_IFREG | 0644, false);
    const zip_int64_t index = zip_name_locate(asArchive(archive_), name.c_str(), 0);
    // The fastest deflate: the test pays for every byte of the bomb once.
    zip_set_file_compression(asArchive(archive_), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    return *this;
}

std::vector<std::uint8_t> ZipBuilder::bytes() {
    if (zip_close(asArchive(archive_)) != 0) {
        throw std::runtime_error(std::string("couldn't finish the zip archive: ") +
                                 zip_strerror(asArchive(archive_)));
    }
    // A successful close has freed the archive, so the destructor must not discard it again.
    archive_ = nullptr;
    zip_source_t* source = asSource(source_);
    std::vector<std::uint8_t> out;
    if (zip_source_open(source) != 0) {
        throw std::runtime_error("couldn't read the zip archive back");
    }
    // The position at the end gives the size to allocate; the second seek goes back to the start
    // for the read.
    zip_source_seek(source, 0, SEEK_END);
    out.resize(static_cast<std::size_t>(zip_source_tell(source)));
    zip_source_seek(source, 0, SEEK_SET);
    zip_source_read(source, out.data(), out.size());
    zip_source_close(source);
    return out;
}

} // namespace kestrova::test

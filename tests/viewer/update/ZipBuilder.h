#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrova::test {

// Zip archives made in memory with libzip, including the malformed and hostile ones an updater must
// refuse. (libzip will not write two entries of one name: make two names of one length and edit the
// bytes afterwards.)
class ZipBuilder {
public:
    ZipBuilder();
    ~ZipBuilder();

    ZipBuilder(const ZipBuilder&) = delete;
    ZipBuilder& operator=(const ZipBuilder&) = delete;

    // A regular file with a Unix mode (permission bits, set-id bits allowed).
    ZipBuilder& file(const std::string& name, const std::string& bytes, std::uint32_t mode = 0644);
    // A folder entry; the name is given without the trailing "/".
    ZipBuilder& folder(const std::string& name, std::uint32_t mode = 0755);
    // A symbolic link to `target`.
    ZipBuilder& link(const std::string& name, const std::string& target);
    // An entry whose Unix file type is `type` (S_IFIFO, S_IFCHR…).
    ZipBuilder& special(const std::string& name, std::uint32_t type);
    // `size` zero bytes, deflated as they are produced (never held in memory).
    ZipBuilder& zeros(const std::string& name, std::uint64_t size);

    std::vector<std::uint8_t> bytes();

private:
    void add(const std::string& name, void* source, std::uint32_t fullMode, bool folder);

    void* source_;
    void* archive_;
    std::vector<std::string*> kept_;
};

} // namespace kestrova::test

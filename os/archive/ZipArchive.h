#pragma once

#include "os/archive/Archive.h"

#include <cstdint>
#include <memory>
#include <span>

struct zip;

namespace kestrova {

// An Archive over libzip, reading straight from the caller's bytes (never from a file).
class ZipArchive final : public Archive {
public:
    // Nothing when the bytes are not a consistent zip archive, or one with a NUL byte in a name. The
    // bytes must outlive the archive.
    static std::unique_ptr<ZipArchive> open(std::span<const std::uint8_t> bytes);
    ~ZipArchive() override;

    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    std::size_t size() const override;
    Entry entry(std::size_t index) const override;
    bool read(std::size_t index, const Sink& sink) override;

private:
    explicit ZipArchive(zip* archive);

    zip* archive_;
};

} // namespace kestrova

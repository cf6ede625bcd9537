// ZipArchive: a zip archive in memory through libzip, every entry listed and inflated (up to 64 MiB in
// all, as a reader that counts what it gets would stop there).
#include "fuzz/FuzzCheck.h"
#include "os/archive/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kestrova;
    const std::unique_ptr<ZipArchive> archive = ZipArchive::open(std::span(data, size));
    if (!archive) {
        return 0;
    }
    std::uint64_t budget = 64ULL << 20;
    for (std::size_t index = 0; index < archive->size() && budget > 0; ++index) {
        const Archive::Entry entry = archive->entry(index);
        fuzz::require(entry.name.find('\0') == std::string::npos, "an entry name with a NUL byte");
        if (entry.mode) {
            fuzz::require((*entry.mode & ~07777U) == 0, "a mode with more than permission bits");
        }
        archive->read(index, [&budget](std::span<const std::uint8_t> piece) {
            if (piece.size() > budget) {
                budget = 0;
                return false;
            }
            budget -= piece.size();
            return true;
        });
    }
    return 0;
}

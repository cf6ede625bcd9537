#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

// A zip archive held in memory, read entry by entry. Nothing here judges the entries: names, kinds and
// sizes are the caller's to check, and an entry's bytes are handed out piece by piece as they are
// inflated, so the caller counts what it really gets rather than what the archive declares.
class Archive {
public:
    struct Entry {
        enum class Kind { file, folder, link, other };

        std::string name; // as stored, "/" between folders, a folder's with a trailing "/"
        Kind kind = Kind::file;
        // Permission, set-id and sticky bits (07777), when the archive records Unix modes.
        std::optional<std::uint32_t> mode;
    };

    // Takes each inflated piece; false stops the reading.
    using Sink = std::function<bool(std::span<const std::uint8_t> piece)>;

    virtual ~Archive() = default;

    virtual std::size_t size() const = 0;
    virtual Entry entry(std::size_t index) const = 0;

    // Inflates one entry into the sink. False when the entry cannot be read (damaged, encrypted, a
    // checksum that does not match) or the sink stopped it.
    virtual bool read(std::size_t index, const Sink& sink) = 0;
};

} // namespace kestrova

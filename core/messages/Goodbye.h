/*
 * Holds a stop reason that converts to a full message and back from a bare payload.
 */
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

// Why the host stops the picture.
struct Goodbye {
    // These numbers are the wire bytes, and the upper bound of 4 in decode must grow with the
    // list.
    enum class Reason : std::uint8_t { other = 0, paused = 1, sleeping = 2, quitting = 3, replaced = 4 };

    Reason reason = Reason::other;

    std::vector<std::uint8_t> message() const;
    static Goodbye decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const Goodbye&, const Goodbye&) = default;
};

} // namespace kestrova

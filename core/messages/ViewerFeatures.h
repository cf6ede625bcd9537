/*
 * Packs a set of viewer capabilities into one byte, one bit per named feature, with constexpr set
 * operations on it. The queries and the combining methods leave their operands alone, while insert
 * and remove change the set in place.
 */
#pragma once

#include <cstdint>
#include <initializer_list>

namespace kestrova {

// The viewer's capabilities as one byte. A set read from the wire keeps every bit, bit 7 included,
// so a newer viewer's bits survive a round trip through an older host.
struct ViewerFeatures {
    std::uint8_t rawValue = 0;

    constexpr ViewerFeatures() = default;
    // Explicit, so a plain number does not silently convert to a feature set.
    constexpr explicit ViewerFeatures(std::uint8_t raw) : rawValue(raw) {}
    // Joins the members with OR, so duplicates make no difference: audio and secure give 1 | 8 =
    // 9.
    constexpr ViewerFeatures(std::initializer_list<ViewerFeatures> members) {
        for (ViewerFeatures member : members) {
            rawValue |= member.rawValue;
        }
    }

    // Only declared here, because the type is still incomplete inside its own body; the constexpr
    // definitions follow the struct.
    static const ViewerFeatures audio;
    static const ViewerFeatures heartbeat;
    static const ViewerFeatures selfUpdate;
    static const ViewerFeatures secure;
    static const ViewerFeatures goodbye;
    static const ViewerFeatures studio;
    static const ViewerFeatures colourProfile;

    constexpr bool isEmpty() const { return rawValue == 0; }
    // Needs every bit of other, not just one of them; an empty other is contained in any set.
    constexpr bool contains(ViewerFeatures other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(ViewerFeatures of) const { return (rawValue & ~of.rawValue) == 0; }
    constexpr bool isDisjoint(ViewerFeatures with) const { return (rawValue & with.rawValue) == 0; }

    constexpr ViewerFeatures unionWith(ViewerFeatures other) const {
        return ViewerFeatures(bits(rawValue | other.rawValue));
    }
    constexpr ViewerFeatures intersection(ViewerFeatures other) const {
        return ViewerFeatures(bits(rawValue & other.rawValue));
    }
    constexpr ViewerFeatures symmetricDifference(ViewerFeatures other) const {
        return ViewerFeatures(bits(rawValue ^ other.rawValue));
    }
    // Bits of other that are not set here have no effect: 7 without 2 leaves 5, and 5 without 2 is
    // still 5.
    constexpr ViewerFeatures subtracting(ViewerFeatures other) const {
        return ViewerFeatures(bits(rawValue & ~other.rawValue));
    }

    constexpr void insert(ViewerFeatures member) { rawValue = bits(rawValue | member.rawValue); }
    constexpr void remove(ViewerFeatures member) { rawValue = bits(rawValue & ~member.rawValue); }

    friend constexpr bool operator==(ViewerFeatures, ViewerFeatures) = default;

private:
    // The bit operators promote to int and ~ sets the upper bits too, so the result is cut back to
    // eight bits before the narrowing cast.
    static constexpr std::uint8_t bits(unsigned value) { return static_cast<std::uint8_t>(value & 0xFFU); }
};

// Each value is a separate power of two, so joined features never overlap.
inline constexpr ViewerFeatures ViewerFeatures::audio(std::uint8_t{1});
inline constexpr ViewerFeatures ViewerFeatures::heartbeat(std::uint8_t{2});
inline constexpr ViewerFeatures ViewerFeatures::selfUpdate(std::uint8_t{4});
inline constexpr ViewerFeatures ViewerFeatures::secure(std::uint8_t{8});
inline constexpr ViewerFeatures ViewerFeatures::goodbye(std::uint8_t{16});
inline constexpr ViewerFeatures ViewerFeatures::studio(std::uint8_t{32});
inline constexpr ViewerFeatures ViewerFeatures::colourProfile(std::uint8_t{64});

} // namespace kestrova

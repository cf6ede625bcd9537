#pragma once

#include <array>
#include <string_view>

namespace kestrova::Labels {

// The fixed texts the handshake and pairing hash in. Host and viewer must use exactly these bytes
// (hashed as they are: no terminator, no length prefix); changing one breaks every pairing and every
// connection with a build that has the old text.
inline constexpr std::string_view transcript = "kestrova handshake";
inline constexpr std::string_view mainViewerToHost = "kestrova main viewer>host";
inline constexpr std::string_view mainHostToViewer = "kestrova main host>viewer";
inline constexpr std::string_view realtimeRoot = "kestrova rtkey";
inline constexpr std::string_view realtimeViewerToHost = "kestrova realtime viewer>host";
inline constexpr std::string_view realtimeHostToViewer = "kestrova realtime host>viewer";
inline constexpr std::string_view pairingCommitment = "kestrova pair commitment";
inline constexpr std::string_view pairingCode = "kestrova pair code";

// The lengths are part of the protocol, not just of these texts.
static_assert(transcript.size() == 18);
static_assert(mainViewerToHost.size() == 25);
static_assert(mainHostToViewer.size() == 25);
static_assert(realtimeRoot.size() == 14);
static_assert(realtimeViewerToHost.size() == 29);
static_assert(realtimeHostToViewer.size() == 29);
static_assert(pairingCommitment.size() == 24);
static_assert(pairingCode.size() == 18);

namespace detail {
inline constexpr std::array<std::string_view, 8> all = {
    transcript,           mainViewerToHost,     mainHostToViewer,  realtimeRoot,
    realtimeViewerToHost, realtimeHostToViewer, pairingCommitment, pairingCode,
};

constexpr bool asciiAndDistinct() {
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const char c : all[i]) {
            if (c < 0x20 || c > 0x7E) {
                return false;
            }
        }
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            if (all[i] == all[j]) {
                return false;
            }
        }
    }
    return true;
}
} // namespace detail

// Two stages sharing a label would let a value made for one pass as the other's.
static_assert(detail::asciiAndDistinct());

} // namespace kestrova::Labels

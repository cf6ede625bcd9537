/*
 * Keeps a copy of each report a VessaClient makes, in order of arrival, in public vectors that
 * tests read afterwards. There is no lock, because the reports arrive on the client's queue; a
 * test that reads the vectors while the client is alive has to do so on that queue too. PrintTo
 * stands in the namespace of ClientState because GoogleTest finds it there by argument-dependent
 * lookup.
 */
#pragma once

#include "viewer/client/VessaClientDelegate.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::test {

// Writes down everything the client reports.
class RecordingDelegate final : public VessaClientDelegate {
public:
    void clientState(const ClientState& state) override { states.push_back(state); }
    // Both vectors grow together, so the same index in configs and connectedNames belongs to one
    // report.
    void clientConnected(const StreamConfig& config, const std::string& hostName) override {
        configs.push_back(config);
        connectedNames.push_back(hostName);
    }
    void clientDisconnected(const std::string& reason) override { disconnects.push_back(reason); }
    // Paired by index like the connection reports: codes[i] was shown for pairingNames[i].
    void clientPairing(const std::string& code, const std::string& hostName) override {
        codes.push_back(code);
        pairingNames.push_back(hostName);
    }
    // The frame comes by value and is moved on, which spares a second copy of its contents.
    void clientReceived(DecodedFrame frame) override { frames.push_back(std::move(frame)); }
    void clientReceived(const CursorImage& image) override { cursorImages.push_back(image); }
    void clientReceivedCursor(const CursorState& cursor) override { cursors.push_back(cursor); }
    void clientReceivedAudioFormat(const AudioFormat& format) override { audioFormats.push_back(format); }
    void clientReceivedAudio(const std::vector<std::uint8_t>& samples) override { audio.push_back(samples); }
    void clientReceivedVolume(const AudioVolume& volume) override { volumes.push_back(volume); }
    void clientReceivedUpdate(std::uint32_t build, std::vector<std::uint8_t> zip) override {
        updates.emplace_back(build, std::move(zip));
    }
    void clientStats(const ViewerStats& report) override { stats.push_back(report); }
    void clientLog(const std::string& line) override { logs.push_back(line); }

    // Every state as text, for failures that read well.
    std::vector<std::string> stateTexts() const {
        std::vector<std::string> texts;
        for (const ClientState& state : states) {
            texts.push_back(state.description());
        }
        return texts;
    }

    // Empty until the first report, so a test can compare it with an expected state without
    // checking for that case.
    std::optional<ClientState> lastState() const {
        return states.empty() ? std::nullopt : std::optional(states.back());
    }

    // Counts reports, not distinct states: searching, connecting, searching gives 2 for
    // ClientState::Searching.
    template <typename Case>
    std::size_t count() const {
        return static_cast<std::size_t>(std::count_if(
            states.begin(), states.end(), [](const ClientState& state) { return state.is<Case>(); }));
    }

    std::vector<ClientState> states;
    std::vector<StreamConfig> configs;
    std::vector<std::string> connectedNames;
    std::vector<std::string> disconnects;
    std::vector<std::string> codes;
    std::vector<std::string> pairingNames;
    std::vector<DecodedFrame> frames;
    std::vector<CursorImage> cursorImages;
    std::vector<CursorState> cursors;
    std::vector<AudioFormat> audioFormats;
    std::vector<std::vector<std::uint8_t>> audio;
    std::vector<AudioVolume> volumes;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> updates;
    std::vector<ViewerStats> stats;
    std::vector<std::string> logs;
};

} // namespace kestrova::test

namespace kestrova {

// Test failures show states as text.
inline void PrintTo(const ClientState& state, std::ostream* out) {
    *out << state.description();
}

} // namespace kestrova

#pragma once

#include "os/audio/PulseContext.h"
#include "os/audio/SystemSoundTap.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace kestrova {

// The system sound tap on the sound server (PulseAudio, or PipeWire's pulse server): a null sink of ours
// becomes the default output while the tap runs, so every stream that follows the default plays into it,
// and its monitor is read as 32-bit float stereo in short fragments. The sink takes the replaced
// default's rate, volume and mute; stopping gives the default back and unloads our module. The
// replaced default's name is kept in a state file of ours, so that the start after a crash gives it
// back and removes the sink left behind (restoreEarlierRun(), at launch; start() does it again). Only
// sinks with our name and our property are ever touched.
class PulseSoundTap final : public SystemSoundTap {
public:
    struct Options {
        // Empty: the session's server.
        std::string server;
        // Where the replaced default's name is kept while the tap runs; empty: nowhere.
        std::filesystem::path stateFile;
        std::string clientName = "Kestrova";
        std::chrono::milliseconds startLimit{5000};
        std::chrono::milliseconds probeLimit{1000};
    };

    static constexpr const char* sinkName = "kestrova_tap";
    static constexpr const char* sinkDescription = "Kestrova Tap";
    static constexpr const char* propertyKey = "kestrova.tap";
    static constexpr std::uint32_t fallbackRate = 48000;
    // The length of one record fragment, and of the longest block handed over.
    static constexpr std::uint32_t fragmentMicroseconds = 10000;

    explicit PulseSoundTap(Options options);
    ~PulseSoundTap() override;
    PulseSoundTap(const PulseSoundTap&) = delete;
    PulseSoundTap& operator=(const PulseSoundTap&) = delete;

    bool serverReachable() override;
    TapStarted start(Queue& ioQueue, Delivery deliver) override;
    std::optional<double> rate() override;
    void stop() override;
    void restoreEarlierRun() override;

    // The state file under the user's state folder ($XDG_STATE_HOME, else ~/.local/state), in `folder`.
    static std::optional<std::filesystem::path> standardStateFile(const std::string& folder);

private:
    struct Session;

    // What removeLeftovers() did.
    struct Leftovers {
        int sinks = 0;
        // The output made the default again.
        std::string restoredDefault;
    };

    Leftovers removeLeftovers(PulseContext& pulse);
    void cleanUp();
    void notice(const std::string& line) const;

    const Options options_;
    std::shared_ptr<PulseContext> pulse_;
    std::shared_ptr<Session> session_;
    std::uint32_t module_;
    std::string ourSink_;
    std::string replacedDefault_;
};

} // namespace kestrova

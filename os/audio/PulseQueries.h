#pragma once

#include "os/audio/PulseContext.h"

#include <cstdint>
#include <optional>
#include <pulse/channelmap.h>
#include <pulse/sample.h>
#include <pulse/volume.h>
#include <string>
#include <vector>

// Questions to the sound server and small changes to it, each waited for. Every function needs the
// connection's lock held; a failure (nothing, or false) leaves libpulse's error number in
// PulseContext::lastError().
namespace kestrova::PulseQueries {

// What the tap needs to know of one sink.
struct Sink {
    std::uint32_t index = 0;
    std::string name;
    std::string description;
    std::uint32_t ownerModule = 0;
    std::string monitorSource;
    pa_sample_spec sampleSpec{};
    pa_channel_map channelMap{};
    pa_cvolume volume{};
    bool muted = false;
    // The value of a property of the sink, when `propertyKey` was given and the sink has it.
    std::optional<std::string> property;
};

// The current default sink's name; empty when there is none.
std::optional<std::string> defaultSink(const PulseContext& pulse);

// Every sink, with the value of `propertyKey` when given.
std::optional<std::vector<Sink>> sinks(const PulseContext& pulse, const char* propertyKey = nullptr);

// The module's index.
std::optional<std::uint32_t> loadModule(const PulseContext& pulse, const char* name,
                                        const std::string& arguments);
bool unloadModule(const PulseContext& pulse, std::uint32_t module);
bool setDefaultSink(const PulseContext& pulse, const std::string& name);
bool setSinkVolume(const PulseContext& pulse, std::uint32_t sink, const pa_cvolume& volume);
bool setSinkMute(const PulseContext& pulse, std::uint32_t sink, bool muted);
bool suspendSink(const PulseContext& pulse, std::uint32_t sink, bool suspended);

} // namespace kestrova::PulseQueries

/*
 * Turns libpulse's callback requests into blocking calls. Each query keeps an Answer on its stack,
 * passes its address to the request and sleeps in PulseContext::wait until the callback has filled
 * it and signalled. The caller must hold PulseContext::Lock and must not be inside a libpulse
 * callback, where waiting would block the thread that delivers the reply.
 */
#include "os/audio/PulseQueries.h"

#include <pulse/introspect.h>

namespace kestrova::PulseQueries {

namespace {

// What a waiting caller and the operation's callback share.
template <typename T>
struct Answer {
    const PulseContext* pulse;
    T value{};
    // A finished operation only means that a reply came, so a refusal by the server shows here and
    // not in wait's result.
    bool ok = false;
};

// data must point at an Answer<int>, as the cast is unchecked. Only ok is filled in.
void succeeded(pa_context*, int success, void* data) {
    auto* answer = static_cast<Answer<int>*>(data);
    answer->ok = success != 0;
    answer->pulse->signal();
}

// answer is a reference because the callback fills it during wait, and && reads ok only after
// that.
bool done(const PulseContext& pulse, pa_operation* operation, const Answer<int>& answer) {
    return pulse.wait(operation) && answer.ok;
}

} // namespace

std::optional<std::string> defaultSink(const PulseContext& pulse) {
    Answer<std::string> answer{&pulse};
    pa_operation* operation = pa_context_get_server_info(
        pulse.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* result = static_cast<Answer<std::string>*>(data);
            if (info != nullptr) {
                result->ok = true;
                // The strings belong to libpulse and last only for the callback, so they are
                // copied. A reply without a default sink gives an empty string, unlike the nullopt
                // of a failed query.
                result->value = info->default_sink_name != nullptr ? info->default_sink_name : "";
            }
            result->pulse->signal();
        },
        &answer);
    if (!pulse.wait(operation) || !answer.ok) {
        return std::nullopt;
    }
    return answer.value;
}

std::optional<std::vector<Sink>> sinks(const PulseContext& pulse, const char* propertyKey) {
    // A lambda passed as a C callback cannot capture, so the key travels beside the answer through
    // the data pointer.
    struct List {
        Answer<std::vector<Sink>> answer;
        const char* key;
    } list{{&pulse}, propertyKey};
    pa_operation* operation = pa_context_get_sink_info_list(
        pulse.context(),
        [](pa_context*, const pa_sink_info* info, int last, void* data) {
            auto* result = static_cast<List*>(data);
            // Each sink arrives with last at 0, then a final call has it positive at the end of
            // the list or negative on error. Two sinks thus make three calls and one signal. After
            // an error the sinks gathered so far are dropped, while an empty list is a valid
            // answer.
            if (last != 0) {
                result->answer.ok = last > 0;
                result->answer.pulse->signal();
                return;
            }
            if (info == nullptr) {
                return;
            }
            Sink sink;
            sink.index = info->index;
            sink.name = info->name != nullptr ? info->name : "";
            sink.description = info->description != nullptr ? info->description : "";
            sink.ownerModule = info->owner_module;
            sink.monitorSource = info->monitor_source_name != nullptr ? info->monitor_source_name : "";
            sink.sampleSpec = info->sample_spec;
            sink.channelMap = info->channel_map;
            sink.volume = info->volume;
            sink.muted = info->mute != 0;
            if (result->key != nullptr && info->proplist != nullptr) {
                if (const char* value = pa_proplist_gets(info->proplist, result->key)) {
                    sink.property = value;
                }
            }
            result->answer.value.push_back(std::move(sink));
        },
        &list);
    if (!pulse.wait(operation) || !list.answer.ok) {
        return std::nullopt;
    }
    // A member of a local is not moved implicitly on return, so without std::move the vector would
    // be copied.
    return std::move(list.answer.value);
}

std::optional<std::uint32_t> loadModule(const PulseContext& pulse, const char* name,
                                        const std::string& arguments) {
    Answer<std::uint32_t> answer{&pulse, PA_INVALID_INDEX};
    pa_operation* operation = pa_context_load_module(
        pulse.context(), name, arguments.c_str(),
        [](pa_context*, std::uint32_t index, void* data) {
            auto* result = static_cast<Answer<std::uint32_t>*>(data);
            result->value = index;
            // A failed load is reported as an invalid index, not through a success flag.
            result->ok = index != PA_INVALID_INDEX;
            result->pulse->signal();
        },
        &answer);
    if (!pulse.wait(operation) || !answer.ok) {
        return std::nullopt;
    }
    return answer.value;
}

bool unloadModule(const PulseContext& pulse, std::uint32_t module) {
    Answer<int> answer{&pulse};
    return done(pulse, pa_context_unload_module(pulse.context(), module, succeeded, &answer), answer);
}

bool setDefaultSink(const PulseContext& pulse, const std::string& name) {
    Answer<int> answer{&pulse};
    return done(pulse, pa_context_set_default_sink(pulse.context(), name.c_str(), succeeded, &answer),
                answer);
}

// sink is the server's index, as in Sink::index, not a position in the vector from sinks.
bool setSinkVolume(const PulseContext& pulse, std::uint32_t sink, const pa_cvolume& volume) {
    Answer<int> answer{&pulse};
    return done(pulse,
                pa_context_set_sink_volume_by_index(pulse.context(), sink, &volume, succeeded, &answer),
                answer);
}

bool setSinkMute(const PulseContext& pulse, std::uint32_t sink, bool muted) {
    Answer<int> answer{&pulse};
    return done(pulse,
                pa_context_set_sink_mute_by_index(pulse.context(), sink, muted ? 1 : 0, succeeded, &answer),
                answer);
}

bool suspendSink(const PulseContext& pulse, std::uint32_t sink, bool suspended) {
    Answer<int> answer{&pulse};
    // Passing 0 resumes the sink.
    return done(
        pulse, pa_context_suspend_sink_by_index(pulse.context(), sink, suspended ? 1 : 0, succeeded, &answer),
        answer);
}

} // namespace kestrova::PulseQueries

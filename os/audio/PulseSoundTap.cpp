#include "os/audio/PulseSoundTap.h"

#include "core/messages/ProtocolError.h"
#include "os/audio/PulseQueries.h"
#include "os/files/AtomicFile.h"
#include "os/settings/XdgFolders.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <pulse/error.h>
#include <pulse/stream.h>
#include <system_error>

namespace kestrova {

namespace {

constexpr std::uint32_t lowestRate = 8000;
constexpr std::uint32_t highestRate = 192000;
constexpr int channels = 2;
// A sink name as a state file may hold it; longer text is not one of the server's names.
constexpr std::size_t longestName = 512;

[[noreturn]] void failed(const std::string& step, int number) {
    throw ProtocolError(step + " failed with " + std::to_string(number));
}

// Our sink's name as the server gives it: ours, or ours with the ".2" a clash of names adds.
bool hasOurName(const std::string& name) {
    const std::string base = PulseSoundTap::sinkName;
    if (name == base) {
        return true;
    }
    if (name.size() <= base.size() + 1 || name.compare(0, base.size() + 1, base + ".") != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size() + 1), name.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool isOurs(const PulseQueries::Sink& sink) {
    return hasOurName(sink.name) && sink.property == "1";
}

const PulseQueries::Sink* find(const std::vector<PulseQueries::Sink>& sinks, const std::string& name) {
    const auto it =
        std::find_if(sinks.begin(), sinks.end(), [&](const auto& sink) { return sink.name == name; });
    return it == sinks.end() ? nullptr : &*it;
}

// The module's arguments, from our constants and the rate alone: nothing the server or a peer said.
std::string nullSinkArguments(std::uint32_t rate) {
    return std::string("sink_name=") + PulseSoundTap::sinkName + " sink_properties='device.description=\"" +
           PulseSoundTap::sinkDescription + "\" " + PulseSoundTap::propertyKey +
           "=1' rate=" + std::to_string(rate) +
           " channels=2 channel_map=front-left,front-right format=float32le";
}

std::string readStateFile(const std::filesystem::path& file) {
    if (file.empty()) {
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::string name;
    std::getline(in, name);
    const bool plain =
        std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    return plain && name.size() <= longestName ? name : std::string();
}

void removeStateFile(const std::filesystem::path& file) {
    if (!file.empty()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

} // namespace

// The running record stream and what its blocks go to. Queued reads hold it, and with it the
// connection, so a read that is late finds the stream gone rather than a freed connection.
struct PulseSoundTap::Session {
    std::shared_ptr<PulseContext> pulse;
    Queue* ioQueue = nullptr;
    Delivery deliver;
    std::size_t longestBlock = 0;
    // Under the connection's lock.
    pa_stream* stream = nullptr;
    bool active = false;
    // A read is queued and has not begun yet.
    std::atomic<bool> readQueued{false};

    static void readable(pa_stream*, std::size_t, void* data) {
        auto* session = static_cast<Session*>(data);
        if (session->readQueued.exchange(true)) {
            return;
        }
        std::weak_ptr<Session> weak = session->self;
        session->ioQueue->async([weak] {
            if (auto alive = weak.lock()) {
                alive->readAll();
            }
        });
    }

    static void stateChanged(pa_stream*, void* data) { static_cast<Session*>(data)->pulse->signal(); }

    // On the I/O queue: every block there is, each handed over in pieces of at most one fragment.
    void readAll() {
        readQueued = false;
        PulseContext::Lock lock(*pulse);
        while (active && stream != nullptr) {
            const std::size_t available = pa_stream_readable_size(stream);
            if (available == static_cast<std::size_t>(-1) || available == 0) {
                return;
            }
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            if (data != nullptr) { // else a hole in the recording: nothing to hand over
                for (std::size_t at = 0; at < bytes; at += longestBlock) {
                    const TapBuffer block{channels, std::min(longestBlock, bytes - at),
                                          static_cast<const std::uint8_t*>(data) + at};
                    deliver({&block, 1});
                }
            }
            pa_stream_drop(stream);
        }
    }

    std::weak_ptr<Session> self;
};

PulseSoundTap::PulseSoundTap(Options options) : options_(std::move(options)), module_(PA_INVALID_INDEX) {}

PulseSoundTap::~PulseSoundTap() {
    stop();
}

std::optional<std::filesystem::path> PulseSoundTap::standardStateFile(const std::string& folder) {
    const auto home = XdgFolders::stateHome();
    if (!home) {
        return std::nullopt;
    }
    return *home / folder / "system-audio-tap";
}

bool PulseSoundTap::serverReachable() {
    return PulseContext::connect(options_.clientName, options_.server, options_.probeLimit) != nullptr;
}

TapStarted PulseSoundTap::start(Queue& ioQueue, Delivery deliver) {
    stop();
    int number = PA_ERR_UNKNOWN;
    std::shared_ptr<PulseContext> pulse =
        PulseContext::connect(options_.clientName, options_.server, options_.startLimit, nullptr, &number);
    if (!pulse) {
        failed("connect", number);
    }
    pulse_ = pulse;
    PulseContext::Lock lock(*pulse);

    removeLeftovers(*pulse);
    const std::optional<std::string> defaultName = PulseQueries::defaultSink(*pulse);
    if (!defaultName) {
        failed("read server info", pulse->lastError());
    }
    std::optional<std::vector<PulseQueries::Sink>> before = PulseQueries::sinks(*pulse, propertyKey);
    if (!before) {
        failed("list sinks", pulse->lastError());
    }
    const PulseQueries::Sink* replaced = find(*before, *defaultName);
    if (replaced != nullptr && isOurs(*replaced)) {
        replaced = nullptr;
    }
    std::uint32_t rate = fallbackRate;
    if (replaced != nullptr && replaced->sampleSpec.rate >= lowestRate &&
        replaced->sampleSpec.rate <= highestRate) {
        rate = replaced->sampleSpec.rate;
    }
    if (replaced != nullptr) {
        replacedDefault_ = replaced->name;
        // Written before our sink exists, so that no crash can leave the sink without it. Sound still
        // goes to the viewer when it cannot be: only a crash would then leave the default on our sink.
        if (!options_.stateFile.empty()) {
            if (const auto failure =
                    AtomicFile::write(options_.stateFile, replacedDefault_ + "\n", 0600, 0700)) {
                notice("System audio: could not keep the replaced output's name in " +
                       options_.stateFile.string() + " (" + *failure +
                       "); after a crash it is not made the default again");
            }
        }
    }

    const std::optional<std::uint32_t> module =
        PulseQueries::loadModule(*pulse, "module-null-sink", nullSinkArguments(rate));
    if (!module) {
        failed("load module", pulse->lastError());
    }
    module_ = *module;
    const std::optional<std::vector<PulseQueries::Sink>> after = PulseQueries::sinks(*pulse, propertyKey);
    if (!after) {
        failed("list sinks", pulse->lastError());
    }
    const auto ours = std::find_if(after->begin(), after->end(), [&](const PulseQueries::Sink& sink) {
        return sink.ownerModule == module_;
    });
    if (ours == after->end() || !isOurs(*ours)) {
        failed("find sink", PA_ERR_NOENTITY);
    }
    ourSink_ = ours->name;

    // The user's level carries over: our sink plays at the volume the replaced output had.
    if (replaced != nullptr && pa_cvolume_valid(&replaced->volume) != 0) {
        pa_cvolume volume = replaced->volume;
        if (pa_cvolume_compatible_with_channel_map(&volume, &replaced->channelMap) != 0) {
            pa_cvolume_remap(&volume, &replaced->channelMap, &ours->channelMap);
        } else {
            pa_cvolume_set(&volume, ours->channelMap.channels, pa_cvolume_max(&replaced->volume));
        }
        if (!PulseQueries::setSinkVolume(*pulse, ours->index, volume)) {
            failed("set sink volume", pulse->lastError());
        }
    }
    if (replaced != nullptr && !PulseQueries::setSinkMute(*pulse, ours->index, replaced->muted)) {
        failed("set sink mute", pulse->lastError());
    }

    const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, rate, channels};
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    auto session = std::make_shared<Session>();
    session->self = session;
    session->pulse = pulse;
    session->ioQueue = &ioQueue;
    session->deliver = std::move(deliver);
    session->longestBlock = std::max<std::size_t>(pa_usec_to_bytes(fragmentMicroseconds, &sampleFormat),
                                                  pa_frame_size(&sampleFormat));
    session->stream = pa_stream_new(pulse->context(), "System audio", &sampleFormat, &map);
    if (session->stream == nullptr) {
        failed("create record stream", pulse->lastError());
    }
    session_ = session;
    pa_stream_set_state_callback(session->stream, &Session::stateChanged, session.get());
    pa_stream_set_read_callback(session->stream, &Session::readable, session.get());
    // Left alone, the server hands a monitor over in blocks of about two seconds.
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = static_cast<std::uint32_t>(-1);
    attributes.prebuf = static_cast<std::uint32_t>(-1);
    attributes.minreq = static_cast<std::uint32_t>(-1);
    attributes.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(fragmentMicroseconds, &sampleFormat));
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(session->stream, ours->monitorSource.c_str(), &attributes, flags) < 0) {
        failed("connect record stream", pulse->lastError());
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(session->stream);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state) || !pulse->isReady()) {
            failed("connect record stream", pulse->lastError());
        }
        pa_threaded_mainloop_wait(pulse->loop());
    }
    session->active = true;

    // A fresh null sink renders as far ahead as its longest latency (2 s) until our short fragments are
    // asked for, and then waits that long before it renders again. Suspending and resuming it restarts
    // its clock at the short fragments, before any stream moves over. Only a delay is at stake, so a
    // server that cannot suspend sinks is not a failure.
    if (PulseQueries::suspendSink(*pulse, ours->index, true)) {
        PulseQueries::suspendSink(*pulse, ours->index, false);
    }
    if (!PulseQueries::setDefaultSink(*pulse, ourSink_)) {
        failed("set default sink", pulse->lastError());
    }

    const pa_sample_spec* actual = pa_stream_get_sample_spec(session->stream);
    TapStarted started;
    started.format.sampleRate = actual->rate;
    started.format.channels = actual->channels;
    started.format.bitsPerChannel = static_cast<int>(pa_sample_size(actual) * 8);
    started.format.isFloat = actual->format == PA_SAMPLE_FLOAT32NE;
    started.format.flags = static_cast<std::uint32_t>(actual->format);
    if (replaced != nullptr) {
        started.outputName = replaced->description.empty() ? replaced->name : replaced->description;
    }
    return started;
}

std::optional<double> PulseSoundTap::rate() {
    if (!pulse_ || !session_) {
        return std::nullopt;
    }
    PulseContext::Lock lock(*pulse_);
    if (session_->stream == nullptr || pa_stream_get_state(session_->stream) != PA_STREAM_READY) {
        return std::nullopt;
    }
    return pa_stream_get_sample_spec(session_->stream)->rate;
}

void PulseSoundTap::stop() {
    if (!pulse_) {
        return;
    }
    {
        PulseContext::Lock lock(*pulse_);
        cleanUp();
    }
    session_.reset();
    pulse_.reset();
    module_ = PA_INVALID_INDEX;
    ourSink_.clear();
    replacedDefault_.clear();
}

void PulseSoundTap::cleanUp() {
    if (session_) {
        session_->active = false;
        if (session_->stream != nullptr) {
            pa_stream_set_read_callback(session_->stream, nullptr, nullptr);
            pa_stream_set_state_callback(session_->stream, nullptr, nullptr);
            pa_stream_disconnect(session_->stream);
            pa_stream_unref(session_->stream);
            session_->stream = nullptr;
        }
    }
    if (module_ == PA_INVALID_INDEX) {
        removeStateFile(options_.stateFile); // nothing of ours was made
        return;
    }
    // The default goes back first, so that the streams move to it rather than to whatever the server
    // would pick once our sink is gone; and only while ours is still the default the user has.
    if (!replacedDefault_.empty() && PulseQueries::defaultSink(*pulse_) == ourSink_) {
        PulseQueries::setDefaultSink(*pulse_, replacedDefault_);
    }
    if (PulseQueries::unloadModule(*pulse_, module_)) {
        // Kept when the sink could not be removed: the next start tries again.
        removeStateFile(options_.stateFile);
    }
}

void PulseSoundTap::restoreEarlierRun() {
    const std::shared_ptr<PulseContext> pulse =
        PulseContext::connect(options_.clientName, options_.server, options_.startLimit);
    if (!pulse) {
        return; // nothing can be put back now; the state file waits for the next start
    }
    PulseContext::Lock lock(*pulse);
    try {
        const Leftovers done = removeLeftovers(*pulse);
        if (done.sinks > 0) {
            std::string line = "System audio: removed " + std::to_string(done.sinks) +
                               (done.sinks == 1 ? " sink" : " sinks") + " an earlier run left behind";
            if (!done.restoredDefault.empty()) {
                line += "; the default output is \"" + done.restoredDefault + "\" again";
            }
            notice(line);
        }
    } catch (const ProtocolError& error) {
        notice(std::string("System audio: could not put back what an earlier run left: ") + error.what());
    }
}

void PulseSoundTap::notice(const std::string& line) const {
    if (onNotice) {
        onNotice(line);
    }
}

PulseSoundTap::Leftovers PulseSoundTap::removeLeftovers(PulseContext& pulse) {
    Leftovers done;
    const std::optional<std::vector<PulseQueries::Sink>> sinks = PulseQueries::sinks(pulse, propertyKey);
    if (!sinks) {
        failed("list sinks", pulse.lastError());
    }
    std::vector<const PulseQueries::Sink*> leftovers;
    for (const auto& sink : *sinks) {
        if (isOurs(sink)) {
            leftovers.push_back(&sink);
        }
    }
    const std::string saved = readStateFile(options_.stateFile);
    if (!leftovers.empty()) {
        const std::optional<std::string> current = PulseQueries::defaultSink(pulse);
        if (!current) {
            failed("read server info", pulse.lastError());
        }
        const PulseQueries::Sink* currentSink = find(*sinks, *current);
        const PulseQueries::Sink* savedSink = saved.empty() ? nullptr : find(*sinks, saved);
        if (currentSink != nullptr && isOurs(*currentSink) && savedSink != nullptr && !isOurs(*savedSink)) {
            if (!PulseQueries::setDefaultSink(pulse, saved)) {
                failed("set default sink", pulse.lastError());
            }
            done.restoredDefault = saved; // free of control characters: readStateFile() saw to it
        }
        for (const PulseQueries::Sink* sink : leftovers) {
            if (!PulseQueries::unloadModule(pulse, sink->ownerModule)) {
                failed("unload module", pulse.lastError());
            }
            ++done.sinks;
        }
    }
    removeStateFile(options_.stateFile);
    return done;
}

} // namespace kestrova

#pragma once

#include "core/messages/Hello.h"
#include "core/platform/MessageBytes.h"
#include "host/session/ViewerUpdate.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova {

// Which viewers are sent the viewer build the host carries, and the message that carries it, made once:
// an offer costs a copy of up to 32 MiB (and its sealing), so it is never made for a viewer that will not
// get it. One transfer runs at a time, and transfers start a few seconds apart whoever asks: addresses cost
// a stranger nothing on the host's own link, so the limits per source alone bound nothing there. One source
// address is started at most a few transfers of one build in ten minutes, however those connections end,
// and none more for ten minutes once one was taken in full; only so many sources are counted at once.
//
// Times are the server's monotonic seconds. Used on the server's queue only.
class UpdateOffers {
public:
    // Seconds over which transfers to one source are counted.
    static constexpr double repeatSeconds = 600.0;
    // Transfers of one build started for one source within repeatSeconds, at the most.
    static constexpr std::size_t transfersPerSource = 3;
    // Seconds from the start of one transfer to the next, whatever their sources.
    static constexpr double startSpacingSeconds = 5.0;
    // Sources whose transfers are counted at once; the one heard of longest ago makes room.
    static constexpr std::size_t sourcesKept = 64;

    // The build to offer from now on (absent: none). Its message is made here, once; an archive too
    // large for viewers to take makes none.
    void carry(std::optional<ViewerUpdate> update);
    std::optional<std::uint32_t> build() const { return build_; }

    // Whether the viewer that sent `hello` wants the carried build at all (it updates itself and is older).
    bool isWantedBy(const Hello& hello) const;
    // The carried archive is too large to send; its size in bytes.
    std::optional<std::size_t> refusedSize() const;

    // A transfer for a viewer at `source` (absent: an address not known) starts now, unless one is
    // already running (`transferRunning`), the last started less than startSpacingSeconds ago, or that
    // source has had its share: the bytes to send, else absent.
    std::optional<MessageBytes> start(const std::optional<std::string>& source, bool transferRunning,
                                      double now);
    // The network took a transfer to `source` of `build` in full.
    void delivered(const std::optional<std::string>& source, std::uint32_t build, double now);

    std::size_t archiveSize() const { return archiveSize_; }
    // The sources whose transfers are counted now.
    std::size_t sourcesCounted() const { return records_.size(); }

private:
    using Key = std::pair<std::string, std::uint32_t>;

    struct Record {
        std::deque<double> started;
        std::optional<double> delivered;

        double last() const;
    };

    void forgetOld(double now);
    // The record of `key`, made when there is none; a new one takes the place of the oldest once
    // sourcesKept are counted.
    Record& recordOf(const Key& key);

    std::optional<std::uint32_t> build_;
    std::size_t archiveSize_ = 0;
    // The whole plain message, shared by every transfer of this build.
    std::shared_ptr<const std::vector<std::uint8_t>> message_;
    // (source, build) → transfers of the last repeatSeconds.
    std::map<Key, Record> records_;
    std::optional<double> lastStart_;
};

} // namespace kestrova

/*
 * Turns a viewer build into one ready message and rations its sending. Carrying a build replaces
 * the message but keeps the transfer records and the last start time, so the spacing holds across
 * builds while each source's share is counted per build. A start is recorded before its bytes are
 * returned; a later delivery report closes that source to the same build until the record ages
 * out.
 */
#include "host/session/UpdateOffers.h"

#include "core/messages/ByteWriter.h"
#include "core/messages/Vessa.h"
#include "host/session/MakeRoom.h"

#include <algorithm>
#include <iterator>

namespace kestrova {

void UpdateOffers::carry(std::optional<ViewerUpdate> update) {
    message_.reset();
    build_.reset();
    archiveSize_ = 0;
    if (!update) {
        return;
    }
    build_ = update->build;
    archiveSize_ = update->zip.size();
    // The 4 is the build number ahead of the archive. Returning here leaves the build and size set
    // without a message, the state refusedSize() reports.
    if (archiveSize_ + 4 > static_cast<std::size_t>(Vessa::maxUpdateSize)) {
        return;
    }
    ByteWriter writer(Vessa::headerSize + 4 + archiveSize_);
    writer.header(MessageType::update, archiveSize_ + 4);
    writer.u32(update->build);
    writer.bytes(update->zip);
    message_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(writer.data));
}

bool UpdateOffers::isWantedBy(const Hello& hello) const {
    return build_ && hello.features.contains(ViewerFeatures::selfUpdate) && hello.viewerBuild < *build_;
}

std::optional<std::size_t> UpdateOffers::refusedSize() const {
    if (build_ && !message_) {
        return archiveSize_;
    }
    return std::nullopt;
}

std::optional<MessageBytes> UpdateOffers::start(const std::optional<std::string>& source,
                                                bool transferRunning, double now) {
    // A message exists only with a build, so build_ can be dereferenced below.
    if (!message_ || transferRunning || (lastStart_ && now - *lastStart_ < startSpacingSeconds)) {
        return std::nullopt;
    }
    if (source) {
        forgetOld(now);
        const Key key{*source, *build_};
        const auto found = records_.find(key);
        if (found != records_.end() &&
            (found->second.delivered || found->second.started.size() >= transfersPerSource)) {
            return std::nullopt;
        }
        // Counted at the start, so a transfer that breaks off still uses up a share.
        recordOf(key).started.push_back(now);
    }
    // Refusals leave this untouched; an unknown source is held back by this spacing alone.
    lastStart_ = now;
    // A send takes its bytes; the message made once stays here for the next.
    MessageBytes bytes = MessageBytes::forOverwrite(message_->size());
    std::copy(message_->begin(), message_->end(), bytes.begin());
    return bytes;
}

void UpdateOffers::delivered(const std::optional<std::string>& source, std::uint32_t build, double now) {
    if (source) {
        forgetOld(now);
        recordOf({*source, build}).delivered = now;
    }
}

double UpdateOffers::Record::last() const {
    const double lastStarted = started.empty() ? 0 : started.back();
    return std::max(lastStarted, delivered.value_or(0));
}

UpdateOffers::Record& UpdateOffers::recordOf(const Key& key) {
    makeRoomFor(records_, key, sourcesKept, [](const Record& record) { return record.last(); });
    return records_[key];
}

void UpdateOffers::forgetOld(double now) {
    for (auto entry = records_.begin(); entry != records_.end();) {
        Record& record = entry->second;
        // Starts are in time order: with 0, 10 and 20, at 600 only the first goes, freeing one
        // transfer.
        while (!record.started.empty() && now - record.started.front() >= repeatSeconds) {
            record.started.pop_front();
        }
        if (record.delivered && now - *record.delivered >= repeatSeconds) {
            record.delivered.reset();
        }
        entry = record.started.empty() && !record.delivered ? records_.erase(entry) : std::next(entry);
    }
}

} // namespace kestrova

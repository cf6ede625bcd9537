#include "host/session/LineThrottle.h"

#include <iterator>

namespace kestrova {

std::optional<long long> LineThrottle::allow(const std::string& key, double now) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        Entry& entry = found->second;
        if (now - entry.written < interval_) {
            ++entry.heldBack;
            return std::nullopt;
        }
        const long long heldBack = entry.heldBack;
        entry = Entry{now, 0};
        return heldBack;
    }
    if (entries_.size() >= maxKeys_) {
        forgetOld(now);
    }
    // A table still full of keys within their interval holds a new key back too: a peer that makes up
    // keys gets no more lines than the table has room for.
    if (entries_.size() >= maxKeys_) {
        return std::nullopt;
    }
    entries_.emplace(key, Entry{now, 0});
    return 0;
}

std::string LineThrottle::withLeftOut(std::string line, long long leftOut) {
    if (leftOut > 0) {
        line += " (" + std::to_string(leftOut) + " more like it left out)";
    }
    return line;
}

void LineThrottle::forgetOld(double now) {
    for (auto entry = entries_.begin(); entry != entries_.end();) {
        entry = now - entry->second.written >= interval_ ? entries_.erase(entry) : std::next(entry);
    }
}

} // namespace kestrova

#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>

namespace kestrova {

// One log line per key (a viewer, a source address) every `interval` seconds, for lines a peer can cause
// as often as it likes. The lines held back are counted, and the next line let through for that key says
// how many there were. Keys are forgotten once their interval has passed and more than `maxKeys` are
// kept, so a peer that changes keys does not grow the table.
//
// Times are the server's monotonic seconds. Used on one queue.
class LineThrottle {
public:
    explicit LineThrottle(double interval, std::size_t maxKeys = 256)
        : interval_(interval), maxKeys_(maxKeys) {}

    // The number of lines held back for `key` since its last one when a line may be written now (0 when
    // none were); absent when this one is held back (and counted).
    std::optional<long long> allow(const std::string& key, double now);

    // `line`, followed by the count of lines like it that were held back, if any.
    static std::string withLeftOut(std::string line, long long leftOut);

private:
    struct Entry {
        double written = 0;
        long long heldBack = 0;
    };

    void forgetOld(double now);

    double interval_;
    std::size_t maxKeys_;
    std::map<std::string, Entry> entries_;
};

} // namespace kestrova

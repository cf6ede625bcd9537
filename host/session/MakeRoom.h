#pragma once

#include <algorithm>
#include <cstddef>

namespace kestrova {

// Records kept per source address are capped, since a stranger can make up addresses: before a record for
// a new `key` goes into `records` (a map) that already holds `limit`, the one whose `lastOf` time is
// earliest is forgotten. A key already there needs no room.
template <typename Map, typename LastOf>
void makeRoomFor(Map& records, const typename Map::key_type& key, std::size_t limit, LastOf lastOf) {
    if (!records.contains(key) && records.size() >= limit) {
        records.erase(std::ranges::min_element(
            records, {}, [&lastOf](const auto& entry) { return lastOf(entry.second); }));
    }
}

} // namespace kestrova

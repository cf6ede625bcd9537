#pragma once

#include "os/archive/Archive.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kestrova {

// An archive whose entries say what the test wants and inflate to whatever the test produces, piece by
// piece, without holding it: a stand-in for ZipArchive where a real archive would be costly to make.
class FakeArchive final : public Archive {
public:
    struct Item {
        Entry entry;
        // Feeds the entry's bytes to the sink; returns false when the sink stopped it.
        std::function<bool(const Sink&)> produce;
    };

    std::vector<Item> items;
    std::vector<std::size_t> reads; // indices, in the order they were read

    std::size_t size() const override { return items.size(); }
    Entry entry(std::size_t index) const override { return items.at(index).entry; }
    bool read(std::size_t index, const Sink& sink) override {
        reads.push_back(index);
        return items.at(index).produce(sink);
    }
};

} // namespace kestrova

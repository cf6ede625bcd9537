#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrova {

// One chip of the status page: its label and the colour of its dot (0xRRGGBB).
struct ChipContent {
    QString text;
    std::uint32_t colour = 0;
    bool operator==(const ChipContent&) const = default;
};

// The chip row and the Thunderbolt hint for the ready links of one probe.
struct LinkChips {
    std::vector<ChipContent> chips;
    bool hintVisible = false;

    // "<link> ready" in good for each ready link; "Thunderbolt Bridge off" in caution first when the hint
    // is due; a single "No network connection" in problem when nothing is ready.
    static LinkChips of(const std::vector<std::string>& ready, bool hintDue);

    static QString hintText();

    bool operator==(const LinkChips&) const = default;
};

} // namespace kestrova

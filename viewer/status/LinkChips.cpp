/*
 * Builds the chip row from plain values, without widgets or a clock, so equal input gives equal
 * rows that a caller can compare.
 */
#include "viewer/status/LinkChips.h"

#include "core/platform/Brand.h"
#include "viewer/status/ViewerTexts.h"

namespace kestrova {

LinkChips LinkChips::of(const std::vector<std::string>& ready, bool hintDue) {
    LinkChips row;
    row.hintVisible = hintDue;
    if (hintDue) {
        row.chips.push_back({QStringLiteral("Thunderbolt Bridge off"), Brand::Colour::caution});
    }
    for (const auto& link : ready) {
        row.chips.push_back({QString::fromStdString(link) + QStringLiteral(" ready"), Brand::Colour::good});
    }
    // Does not look at the hint: with nothing ready and the hint due, the row holds two chips.
    if (ready.empty()) {
        row.chips.push_back({QStringLiteral("No network connection"), Brand::Colour::problem});
    }
    return row;
}

QString LinkChips::hintText() {
    return QString::fromStdString(ViewerTexts::thunderboltBridgeOff);
}

} // namespace kestrova

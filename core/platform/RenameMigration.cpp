#include "core/platform/RenameMigration.h"

namespace kestrova::RenameMigration {

void carryOver(Settings& standard, const Settings* former, const std::vector<std::string>& keys) {
    if (standard.boolean(marker).value_or(false)) {
        return;
    }
    // Set first: a carry-over that fails half-way is not tried again.
    standard.set(marker, true);
    if (former == nullptr) {
        return;
    }
    for (const std::string& key : keys) {
        // Only stored values count: an argument of this run is not the user's saved choice.
        if (standard.stored(key)) {
            continue;
        }
        if (auto value = former->stored(key)) {
            standard.set(key, std::move(*value));
        }
    }
}

} // namespace kestrova::RenameMigration

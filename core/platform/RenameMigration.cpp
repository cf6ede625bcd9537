#include "core/platform/RenameMigration.h"

#include "core/platform/StandardSettings.h"

#include <filesystem>
#include <system_error>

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

void carryOver(const std::vector<std::string>& keys, std::string_view formerSuite) {
    Settings& standard = StandardSettings::get();
    const std::filesystem::path path = StandardSettings::suitePath(formerSuite);
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        carryOver(standard, nullptr, keys);
        return;
    }
    const Settings former = Settings::readOnly(path);
    carryOver(standard, &former, keys);
}

} // namespace kestrova::RenameMigration

#pragma once

#include "os/autostart/Autostart.h"

#include <filesystem>

namespace kestrova {

// An autostart entry, <config home>/autostart/<identifier>.desktop, that runs the program. The entry
// counts as enabled while it exists and neither hides itself nor is switched off by the desktop's own
// key (which the desktop's startup settings write into the user's copy).
class XdgAutostart : public Autostart {
public:
    // configHome: the user's configuration folder, or empty where there is none.
    XdgAutostart(std::filesystem::path configHome, std::string identifier, std::string name,
                 std::filesystem::path program);

    bool isAvailable() const override;
    bool isEnabled() const override;
    std::optional<std::string> setEnabled(bool enabled) override;

    std::filesystem::path entryPath() const;
    std::string entryText() const;

private:
    std::filesystem::path configHome_;
    std::string identifier_;
    std::string name_;
    std::filesystem::path program_;
};

} // namespace kestrova

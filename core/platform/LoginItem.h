#pragma once

#include "os/autostart/Autostart.h"
#include "os/settings/Settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Open at login for the running program, and the once-only decision to turn it on by itself: on the
// first run from inside the install prefix, and again when the program's code signature has changed
// since the entry was last seen enabled. A user who turns it off is never overridden.
class LoginItem {
public:
    static constexpr std::string_view configuredKey = "openAtLoginConfigured";
    static constexpr std::string_view signerKey = "openAtLoginSigner";

    // appFolder: where the running program lies, nothing when it is not in an app folder.
    LoginItem(Settings& settings, Autostart& autostart, std::optional<std::string> signerTag,
              std::optional<std::filesystem::path> appFolder, std::filesystem::path installPrefix);

    bool isAvailable() const;
    bool isEnabled() const;

    // Registers or unregisters; a failure is logged and gives false. The stored signer follows.
    bool setEnabled(bool enabled);

    void enableOnFirstRun();
    void rememberSigner();

private:
    bool runsFromInstallPrefix() const;

    Settings& settings_;
    Autostart& autostart_;
    std::optional<std::string> signerTag_;
    std::optional<std::filesystem::path> appFolder_;
    std::filesystem::path installPrefix_;
};

} // namespace kestrova

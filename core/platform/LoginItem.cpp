/*
 * Keeps the autostart entry and two settings in step: a flag that the first-run decision was made,
 * and the tag of the signer last seen with the entry enabled. enableOnFirstRun() reads both to
 * decide whether to call setEnabled(), and the paths past its opening check end in
 * rememberSigner(), which refreshes or drops the tag.
 */
#include "core/platform/LoginItem.h"

#include "core/platform/Log.h"

namespace kestrova {

LoginItem::LoginItem(Settings& store, Autostart& entry, std::optional<std::string> tag,
                     std::optional<std::filesystem::path> folder, std::filesystem::path prefix)
    : settings_(store), autostart_(entry), signerTag_(std::move(tag)), appFolder_(std::move(folder)),
      installPrefix_(std::move(prefix)) {}

bool LoginItem::isAvailable() const {
    return autostart_.isAvailable();
}

bool LoginItem::isEnabled() const {
    return isAvailable() && autostart_.isEnabled();
}

bool LoginItem::setEnabled(bool enabled) {
    if (!isAvailable()) {
        return false;
    }
    const auto problem = autostart_.setEnabled(enabled);
    if (problem) {
        Log::line("Open at login: " + *problem);
    }
    // Runs after a failure too, because it asks the entry for its real state instead of trusting
    // the requested one.
    rememberSigner();
    return !problem;
}

void LoginItem::rememberSigner() {
    if (isAvailable() && signerTag_ && autostart_.isEnabled()) {
        settings_.set(signerKey, *signerTag_);
    } else {
        settings_.remove(signerKey);
    }
}

bool LoginItem::runsFromInstallPrefix() const {
    if (!appFolder_) {
        return false;
    }
    std::string prefix = installPrefix_.string();
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    // Ending in exactly one slash makes the match stop at a folder boundary: "/opt/app" covers
    // "/opt/app/x" but not "/opt/app-old/x".
    prefix.push_back('/');
    return appFolder_->string().starts_with(prefix);
}

void LoginItem::enableOnFirstRun() {
    if (!isAvailable() || !runsFromInstallPrefix()) {
        return;
    }
    if (!settings_.boolean(configuredKey).value_or(false)) {
        // Set before the attempt, so a failed registration is not repeated as a first run at the
        // next start.
        settings_.set(configuredKey, true);
        if (setEnabled(true)) {
            Log::line("Open at login: enabled");
        }
        rememberSigner();
        return;
    }
    if (isEnabled()) {
        rememberSigner();
        return;
    }
    const auto lastSigner = settings_.string(signerKey);
    // The entry is off here. With the same signer, or a tag missing on either side, it stays off,
    // and rememberSigner() drops the stored tag, so a later signature change does not turn it on
    // either.
    if (!signerTag_ || !lastSigner || *lastSigner == *signerTag_) {
        rememberSigner();
        return;
    }
    if (setEnabled(true)) {
        Log::line("Open at login: enabled again for the new code signature");
    }
    rememberSigner();
}

} // namespace kestrova

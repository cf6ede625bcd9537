#include "core/platform/LoginItem.h"

#include "core/platform/Log.h"

namespace kestrova {

LoginItem::LoginItem(Settings& store, Autostart& entry, std::optional<std::string> tag,
                     std::optional<std::filesystem::path> folder, std::filesystem::path prefix)
    : settings(store), autostart(entry), signerTag(std::move(tag)), appFolder(std::move(folder)),
      installPrefix(std::move(prefix)) {}

bool LoginItem::isAvailable() const {
    return autostart.isAvailable();
}

bool LoginItem::isEnabled() const {
    return isAvailable() && autostart.isEnabled();
}

bool LoginItem::setEnabled(bool enabled) {
    if (!isAvailable()) {
        return false;
    }
    const auto problem = autostart.setEnabled(enabled);
    if (problem) {
        Log::line("Open at login: " + *problem);
    }
    rememberSigner();
    return !problem;
}

void LoginItem::rememberSigner() {
    if (isAvailable() && signerTag && autostart.isEnabled()) {
        settings.set(signerKey, *signerTag);
    } else {
        settings.remove(signerKey);
    }
}

bool LoginItem::runsFromInstallPrefix() const {
    if (!appFolder) {
        return false;
    }
    std::string prefix = installPrefix.string();
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.pop_back();
    }
    prefix.push_back('/');
    return appFolder->string().starts_with(prefix);
}

void LoginItem::enableOnFirstRun() {
    if (!isAvailable() || !runsFromInstallPrefix()) {
        return;
    }
    if (!settings.boolean(configuredKey).value_or(false)) {
        settings.set(configuredKey, true);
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
    const auto lastSigner = settings.string(signerKey);
    if (!signerTag || !lastSigner || *lastSigner == *signerTag) {
        rememberSigner();
        return;
    }
    if (setEnabled(true)) {
        Log::line("Open at login: enabled again for the new code signature");
    }
    rememberSigner();
}

} // namespace kestrova

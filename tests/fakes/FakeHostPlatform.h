/*
 * Gives the host app's code a system whose facts are public fields, and keeps a trace of the
 * services it used. Reads return the field, and the ones for screen capture and the login item
 * count themselves too. Requests go into lists, a counter or the clipboard text, and nothing
 * reaches the real system. A request is noted before any refusal, so a test sees failed attempts
 * as well.
 */
#pragma once

#include "host/app/HostPlatform.h"

#include <vector>

namespace kestrova::test {

// System facts set by the test; the services write down what they were asked to do.
class FakeHostPlatform final : public HostPlatform {
public:
    bool screenCaptureAllowed() const override {
        ++captureReads;
        return captureAllowed;
    }
    bool soundAvailable() const override { return sound; }
    bool loginItemEnabled() const override {
        ++loginReads;
        return loginItem;
    }
    bool setLoginItemEnabled(bool enabled) override {
        loginWrites.push_back(enabled);
        // With the refusal on, asking for true still adds an entry to `loginWrites`, but returns
        // false and leaves `loginItem` alone.
        if (loginItemRefuses) {
            return false;
        }
        loginItem = enabled;
        return true;
    }
    std::string signatureSummary() const override { return signature; }
    std::string systemDescription() const override { return system; }
    std::optional<std::string> appVersion() const override { return version; }
    std::optional<std::string> appBuild() const override { return build; }
    std::optional<std::filesystem::path> viewerArchive() const override { return archive; }
    bool canShareFiles() const override { return canShare; }
    bool shareFile(const std::filesystem::path& file) override {
        shared.push_back(file);
        // The same field answers canShareFiles(), so for sharing to be offered and then fail, a
        // test must change it in between.
        return canShare;
    }
    void revealInFileManager(const std::filesystem::path& file) override { revealed.push_back(file); }
    // The text is copied, as a view may not outlive the call.
    void openWebsite(std::string_view url) override { opened.emplace_back(url); }
    void setClipboardText(const QString& text) override { clipboard = text; }
    bool hasDisplaySettings() const override { return displaySettings; }
    void openDisplaySettings() override { ++displaySettingsOpened; }

    bool captureAllowed = true;
    bool sound = true;
    bool loginItem = false;
    bool loginItemRefuses = false;
    std::string signature = "ad hoc";
    std::string system = "Debian GNU/Linux 12 (bookworm)";
    std::optional<std::string> version = "2.4";
    std::optional<std::string> build = "118";
    std::optional<std::filesystem::path> archive;
    bool canShare = false;
    bool displaySettings = true;
    int displaySettingsOpened = 0;

    // Mutable so that the const reads can count themselves.
    mutable int captureReads = 0;
    mutable int loginReads = 0;
    std::vector<bool> loginWrites;
    std::vector<std::filesystem::path> shared;
    std::vector<std::filesystem::path> revealed;
    std::vector<std::string> opened;
    QString clipboard;
};

} // namespace kestrova::test

#pragma once

#include "host/app/HostPlatform.h"

namespace kestrova {

// The system as the interface screenshots show it, whatever machine draws them: the screen may be
// captured, sound is available, the login item is off, the build is ad hoc and carries no viewer archive.
// Nothing it is asked to do reaches the system.
class SamplePlatform final : public HostPlatform {
public:
    bool screenCaptureAllowed() const override { return true; }
    bool soundAvailable() const override { return true; }
    bool loginItemEnabled() const override { return false; }
    bool setLoginItemEnabled(bool) override { return false; }
    std::string signatureSummary() const override { return "ad hoc"; }
    std::string systemDescription() const override { return "Debian GNU/Linux 12 (bookworm)"; }
    std::optional<std::string> appVersion() const override;
    std::optional<std::string> appBuild() const override;
    std::optional<std::filesystem::path> viewerArchive() const override { return std::nullopt; }
    bool canShareFiles() const override { return false; }
    bool shareFile(const std::filesystem::path&) override { return false; }
    void revealInFileManager(const std::filesystem::path&) override {}
    void openWebsite(std::string_view) override {}
    void setClipboardText(const QString&) override {}
    bool hasDisplaySettings() const override { return true; }
    void openDisplaySettings() override {}
};

} // namespace kestrova

#pragma once

#include "host/app/HostPlatform.h"

#include <QUrl>
#include <functional>

namespace kestrova {

// The host's interface on a Linux desktop: the X11 session stands for the capture permission, a
// PulseAudio or PipeWire server for sound, the XDG autostart entry for the login item, the app folder
// for the viewer archive. The file manager is asked over D-Bus (org.freedesktop.FileManager1) to show
// the archive selected, and where none answers the archive's folder is opened instead. There is no
// system-wide sharing service, so sharing always falls back to the file manager. Needs a QApplication.
class StandardHostPlatform final : public HostPlatform {
public:
    // busAddress: the session bus to find the file manager on; empty for the user's own.
    explicit StandardHostPlatform(QString busAddress = {});
    ~StandardHostPlatform() override;
    StandardHostPlatform(const StandardHostPlatform&) = delete;
    StandardHostPlatform& operator=(const StandardHostPlatform&) = delete;

    bool screenCaptureAllowed() const override;
    bool soundAvailable() const override;
    bool loginItemEnabled() const override;
    bool setLoginItemEnabled(bool enabled) override;
    std::string signatureSummary() const override;
    std::string systemDescription() const override;
    std::optional<std::string> appVersion() const override;
    std::optional<std::string> appBuild() const override;
    std::optional<std::filesystem::path> viewerArchive() const override;
    // No desktop of ours offers a sharing service for files.
    bool canShareFiles() const override { return false; }
    bool shareFile(const std::filesystem::path& file) override;
    void revealInFileManager(const std::filesystem::path& file) override;
    void openWebsite(std::string_view url) override;
    void setClipboardText(const QString& text) override;
    bool hasDisplaySettings() const override;
    void openDisplaySettings() override;

    // A web address the browser may be asked to open: http or https with a host; nothing otherwise.
    static std::optional<QUrl> webAddress(std::string_view url);
    // PRETTY_NAME of an os-release text (else NAME, else "Linux"), and the kernel release after it.
    static std::string describeSystem(std::string_view osRelease, std::string_view kernelRelease);
    // Whether a sound server can be reached: PULSE_SERVER names one, or the user's runtime folder holds
    // the native socket.
    static bool soundServerPresent(const std::function<const char*(const char*)>& environment,
                                   const std::function<bool(const std::filesystem::path&)>& exists);

private:
    QString busConnectionName() const;

    QString busAddress_;
};

} // namespace kestrova

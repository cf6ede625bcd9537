#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The system facts and services the host's interface model uses, so that every rule of the model can be
// checked with a stand-in. Main thread only.
class HostPlatform {
public:
    virtual ~HostPlatform() = default;

    // Whether the screen may be captured now.
    virtual bool screenCaptureAllowed() const = 0;
    // Whether this system can give the viewer the host's sound at all.
    virtual bool soundAvailable() const = 0;

    virtual bool loginItemEnabled() const = 0;
    // False when the change could not be made; the state is then read back.
    virtual bool setLoginItemEnabled(bool enabled) = 0;

    // "team X", "ad hoc" or "unsigned".
    virtual std::string signatureSummary() const = 0;
    // The operating system's name and version as the system reports them.
    virtual std::string systemDescription() const = 0;
    // The program's version and build number, absent when the build did not set them.
    virtual std::optional<std::string> appVersion() const = 0;
    virtual std::optional<std::string> appBuild() const = 0;

    // The viewer application archive that the host carries, absent when it is missing.
    virtual std::optional<std::filesystem::path> viewerArchive() const = 0;
    // Whether the system has a sharing service to offer files to.
    virtual bool canShareFiles() const = 0;
    // Offers a file to the system's sharing service; false when there is none.
    virtual bool shareFile(const std::filesystem::path& file) = 0;
    // Opens a file manager window with the file selected (or at least its folder).
    virtual void revealInFileManager(const std::filesystem::path& file) = 0;
    // Opens a web address in the browser; anything but http and https is refused.
    virtual void openWebsite(std::string_view url) = 0;

    virtual void setClipboardText(const QString& text) = 0;

    // Whether a display settings program is installed, and starting it.
    virtual bool hasDisplaySettings() const = 0;
    virtual void openDisplaySettings() = 0;
};

} // namespace kestrova

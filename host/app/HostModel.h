#pragma once

#include "core/pairing/PairingStore.h"
#include "host/app/Confirmer.h"
#include "host/app/ControllerPort.h"
#include "host/app/Diagnostics.h"
#include "host/app/HostPlatform.h"
#include "host/app/HostSection.h"
#include "host/app/Updater.h"
#include "host/session/HostStatus.h"

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// The one model behind every view of the host: the latest status, a few facts re-read from the system,
// the user's switches (forwarded to the controller) and the user actions that are more than one
// controller call: forgetting paired iMacs after a question, handing over the viewer archive, copying
// the diagnostics. Without a controller (it failed to start, or the model is for screenshots) it answers
// from the preview state, and switch writes are not kept.
//
// Main thread only. changed() fires once per operation, after everything it changes is stored; views
// re-read what they show. The controller, platform, confirmer and updater outlive the model.
class HostModel final : public QObject {
    Q_OBJECT

public:
    using Peer = PairingStore::Peer;

    // The fallback state wherever there is no controller.
    struct Preview {
        bool mirror = false;
        bool sound = true;
        bool studio = true;
        bool automaticUpdates = true;
        std::vector<Peer> paired;
    };

    struct Services {
        HostPlatform& platform;
        Confirmer& confirmer;
        ControllerPort* controller = nullptr;
        Updater* updater = nullptr;
    };

    HostModel(Services services, std::optional<std::string> startError, QObject* parent = nullptr);

    const HostStatus& status() const { return status_; }
    // Newest first.
    const std::vector<Peer>& paired() const { return paired_; }
    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    bool openAtLogin() const { return openAtLogin_; }
    HostSection section() const { return section_; }
    void setSection(HostSection section);
    ControllerPort* controller() const { return controller_; }
    Updater* updater() const { return updater_; }
    const std::optional<std::string>& startError() const { return startError_; }
    const Preview& preview() const { return preview_; }
    void setPreview(Preview preview);

    // Installed by the application: show the settings at a section, close the status panel.
    std::function<void(HostSection section)> onShowSettings;
    std::function<void()> onClosePanel;

    // A new status from the controller; the system facts are re-read when the viewer changed.
    void show(const HostStatus& status);
    // Re-reads the login item, the capture permission, the paired iMacs, the display settings program and
    // the viewer archive.
    void refresh();

    bool mirror() const;
    void setMirror(bool on);
    bool studio() const;
    void setStudio(bool on);
    bool playSound() const;
    void setPlaySound(bool on);
    // Whether this system can give the viewer the host's sound at all (a sound server runs).
    bool soundAvailable() const { return platform_.soundAvailable(); }
    // Mirroring is on and an iMac is connected, but there is no display to mirror.
    bool nothingToMirror() const;
    // Frame compression: on at every start, never stored.
    bool compression() const { return compression_; }
    void setCompression(bool on);
    bool automaticUpdates() const;
    void setAutomaticUpdates(bool on);
    // Shows the state read back after the change, so a refused change snaps back.
    void setOpenAtLogin(bool on);

    // "team X", "ad hoc" or "unsigned".
    std::string signatureSummary() const { return platform_.signatureSummary(); }
    // Opens the maker's web site (http and https only).
    void openWebsite(std::string_view url) { platform_.openWebsite(url); }
    // Read with the other system facts, not at every drawing: finding the program searches the PATH.
    bool hasDisplaySettings() const { return hasDisplaySettings_; }
    void openDisplaySettings() { platform_.openDisplaySettings(); }
    QString version() const;
    QString build() const;
    std::optional<std::filesystem::path> viewerZip() const;

    void forget(const Peer& peer);
    void forgetAll();
    // Offers the viewer archive to the system's sharing service, else shows it in the file manager.
    void shareViewer();
    // Whether there is a sharing service; without one the hand-off is only "Show in Files".
    bool canShareFiles() const { return platform_.canShareFiles(); }
    void revealViewer();
    void copyDiagnostics();
    QStringList diagnosticsLines() const;

signals:
    void changed();

private:
    void reload();

    HostPlatform& platform_;
    Confirmer& confirmer_;
    ControllerPort* controller_;
    Updater* updater_;
    std::optional<std::string> startError_;
    Preview preview_;
    HostStatus status_;
    std::vector<Peer> paired_;
    bool screenRecordingAllowed_ = false;
    bool openAtLogin_ = false;
    HostSection section_ = HostSection::general;
    bool compression_ = true;
    bool hasDisplaySettings_ = false;
    std::optional<std::filesystem::path> viewerZip_;
};

} // namespace kestrova

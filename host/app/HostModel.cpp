/*
 * Holds what the host's views show and carries out what the user asks. Values come from three
 * places: the last status passed to show(), the system facts cached by reload(), and the
 * controller or updater, asked at each call with the preview as fallback. Operations store or
 * forward first and emit changed() last, so a view that reads the model inside the signal sees the
 * new state. Forgetting waits for an answer from the confirmer, so its work happens in a callback.
 */
#include "host/app/HostModel.h"

#include "host/app/ForgetQuestions.h"

#include <QPointer>
#include <algorithm>

namespace kestrova {

// Fills the cached facts without emitting changed(), as nothing can be connected to the signal
// yet.
HostModel::HostModel(Services services, std::optional<std::string> startError, QObject* parent)
    : QObject(parent), platform_(services.platform), confirmer_(services.confirmer),
      controller_(services.controller), updater_(services.updater), startError_(std::move(startError)) {
    reload();
}

void HostModel::setSection(HostSection section) {
    section_ = section;
    emit changed();
}

// The preview carries a paired list of its own, so the cached list has to be read again. With a
// controller present that list still comes from the controller.
void HostModel::setPreview(Preview preview) {
    preview_ = std::move(preview);
    reload();
    emit changed();
}

void HostModel::show(const HostStatus& status) {
    // A viewer that came, went, or came back under another key or name: its pairing and the permission
    // may have changed with it.
    const bool viewerChanged = status.viewerKey != status_.viewerKey || status.viewer != status_.viewer;
    // Stored after the comparison above, which needs the old status. If only the paused state
    // differs, the cached facts are kept and just changed() is emitted.
    status_ = status;
    if (viewerChanged) {
        reload();
    }
    emit changed();
}

void HostModel::refresh() {
    reload();
    emit changed();
}

// Reads the system facts and the paired list into the cache. It emits nothing, so a caller whose
// views are already connected has to do that itself.
void HostModel::reload() {
    openAtLogin_ = platform_.loginItemEnabled();
    screenRecordingAllowed_ = platform_.screenCaptureAllowed();
    hasDisplaySettings_ = platform_.hasDisplaySettings();
    viewerZip_ = platform_.viewerArchive();
    paired_ = controller_ != nullptr ? controller_->pairedViewers() : preview_.paired;
    // Later dates come first: 100, 300, 200 becomes 300, 200, 100. The sort is stable, so peers
    // with equal dates keep the order they were delivered in and do not swap places between
    // readings.
    std::stable_sort(paired_.begin(), paired_.end(),
                     [](const Peer& a, const Peer& b) { return a.date > b.date; });
}

bool HostModel::mirror() const {
    return controller_ != nullptr ? controller_->mirroring() : preview_.mirror;
}

void HostModel::setMirror(bool on) {
    if (controller_ != nullptr) {
        controller_->setMirroring(on, true);
    }
    // Emitted without a controller too: mirror() then still gives the preview value, and a switch
    // the user moved can return to it. The other switch setters do the same.
    emit changed();
}

bool HostModel::studio() const {
    return controller_ != nullptr ? controller_->isStudioEnabled() : preview_.studio;
}

void HostModel::setStudio(bool on) {
    if (controller_ != nullptr) {
        controller_->setStudioEnabled(on);
    }
    emit changed();
}

bool HostModel::playSound() const {
    return controller_ != nullptr ? controller_->isAudioEnabled() : preview_.sound;
}

void HostModel::setPlaySound(bool on) {
    if (controller_ != nullptr) {
        controller_->setAudioEnabled(on);
    }
    emit changed();
}

// A connected viewer is required, so a missing mirrored display does not count while no iMac is
// there.
bool HostModel::nothingToMirror() const {
    return mirror() && status_.viewer.has_value() && !status_.mirroredDisplay.has_value();
}

// Unlike the other switches, the value is kept in the model itself, so it holds without a
// controller as well.
void HostModel::setCompression(bool on) {
    compression_ = on;
    if (controller_ != nullptr) {
        controller_->setCompression(on);
    }
    emit changed();
}

bool HostModel::automaticUpdates() const {
    return updater_ != nullptr ? updater_->automaticallyChecks() : preview_.automaticUpdates;
}

void HostModel::setAutomaticUpdates(bool on) {
    if (updater_ != nullptr) {
        updater_->setAutomaticallyChecks(on);
    }
    emit changed();
}

void HostModel::setOpenAtLogin(bool on) {
    platform_.setLoginItemEnabled(on);
    // The result of the write is not used; the state read back is what counts.
    openAtLogin_ = platform_.loginItemEnabled();
    emit changed();
}

QString HostModel::version() const {
    const auto value = platform_.appVersion();
    return value ? QString::fromStdString(*value) : QStringLiteral("1.0");
}

QString HostModel::build() const {
    const auto value = platform_.appBuild();
    return value ? QString::fromStdString(*value) : QStringLiteral("?");
}

std::optional<std::filesystem::path> HostModel::viewerZip() const {
    return viewerZip_;
}

// The answer may come after the model is gone, so the callback holds a guarded pointer that turns
// null with it. The key is copied because the peer may be an element of paired_, which refresh()
// replaces.
void HostModel::forget(const Peer& peer) {
    QPointer<HostModel> self(this);
    confirmer_.confirm(ForgetQuestions::one(peer.name), [self, key = peer.key](bool confirmed) {
        if (self == nullptr || !confirmed) {
            return;
        }
        if (self->controller_ != nullptr) {
            self->controller_->forgetViewer(key);
        }
        self->refresh();
    });
}

void HostModel::forgetAll() {
    std::vector<std::string> names;
    for (const auto& peer : paired_) {
        names.push_back(peer.name);
    }
    // With nothing paired there is no question, and the confirmer is not called.
    const auto question = ForgetQuestions::all(names);
    if (!question) {
        return;
    }
    QPointer<HostModel> self(this);
    confirmer_.confirm(*question, [self](bool confirmed) {
        if (self == nullptr || !confirmed) {
            return;
        }
        if (self->controller_ != nullptr) {
            self->controller_->forgetPairedViewers();
        }
        self->refresh();
    });
}

void HostModel::shareViewer() {
    const auto archive = viewerZip();
    if (!archive) {
        return;
    }
    // The file manager is the fallback in two cases: there is no sharing service, or the service
    // did not take the file.
    if (!platform_.canShareFiles() || !platform_.shareFile(*archive)) {
        platform_.revealInFileManager(*archive);
    }
}

void HostModel::revealViewer() {
    if (const auto archive = viewerZip()) {
        platform_.revealInFileManager(*archive);
    }
}

// Gathers the facts for the report. Capture permission and paired names come from the cache, while
// sound availability and the signature are asked for now.
QStringList HostModel::diagnosticsLines() const {
    DiagnosticsFacts facts;
    facts.version = version().toStdString();
    facts.build = build().toStdString();
    facts.signatureSummary = platform_.signatureSummary();
    facts.systemDescription = platform_.systemDescription();
    facts.screenRecordingAllowed = screenRecordingAllowed_;
    facts.soundAvailable = platform_.soundAvailable();
    facts.playSound = playSound();
    facts.studio = studio();
    facts.mirror = mirror();
    facts.status = status_;
    facts.startError = startError_;
    for (const auto& peer : paired_) {
        facts.pairedNames.push_back(peer.name);
    }
    // The namespace is spelled out because this method's own name would otherwise hide the free
    // function.
    return kestrova::diagnosticsLines(facts);
}

void HostModel::copyDiagnostics() {
    platform_.setClipboardText(diagnosticsLines().join(QLatin1Char('\n')));
}

} // namespace kestrova

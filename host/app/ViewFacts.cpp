/*
 * Copies the model's state into a plain value in one pass, so whoever draws from it needs no
 * further calls to the model. The copy does not follow later model changes; a new reading needs
 * another call to of().
 */
#include "host/app/ViewFacts.h"

#include "core/platform/Brand.h"
#include "host/app/HostModel.h"

namespace kestrova {

ViewFacts ViewFacts::of(const HostModel& model) {
    ViewFacts facts;
    facts.status = model.status();
    facts.startError = model.startError();
    facts.screenRecordingAllowed = model.screenRecordingAllowed();
    facts.hasController = model.controller() != nullptr;
    facts.mirror = model.mirror();
    facts.playSound = model.playSound();
    facts.soundAvailable = model.soundAvailable();
    facts.studio = model.studio();
    facts.nothingToMirror = model.nothingToMirror();
    facts.section = model.section();
    facts.hasUpdater = model.updater() != nullptr;
    facts.automaticUpdates = model.automaticUpdates();
    // Absent both without an updater and before its first check; hasUpdater tells the two apart.
    facts.lastUpdateCheck = model.updater() != nullptr ? model.updater()->lastCheckDate() : std::nullopt;
    facts.openAtLogin = model.openAtLogin();
    facts.paired = model.paired();
    // Only whether there is an archive is kept, not the archive itself.
    facts.hasViewerArchive = model.viewerZip().has_value();
    facts.canShareFiles = model.canShareFiles();
    facts.compression = model.compression();
    facts.version = model.version();
    facts.build = model.build();
    facts.signatureSummary = model.signatureSummary();
    facts.hasDisplaySettings = model.hasDisplaySettings();
    facts.website = std::string(Brand::website());
    return facts;
}

} // namespace kestrova

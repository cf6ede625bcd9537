#pragma once

#include "core/pairing/PairingStore.h"
#include "host/app/HostSection.h"
#include "host/session/HostStatus.h"

#include <QColor>
#include <QString>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

class HostModel;

// One reading of everything the status panel and the settings sections show, taken from the model at
// the moment a view is drawn; the content functions work on this copy alone, so tables can test them.
struct ViewFacts {
    HostStatus status = {};
    std::optional<std::string> startError = std::nullopt;
    bool screenRecordingAllowed = true;
    bool hasController = false;
    bool mirror = false;
    bool playSound = true;
    bool soundAvailable = true;
    bool studio = true;
    bool nothingToMirror = false;
    // The settings window's further facts.
    HostSection section = HostSection::general;
    bool hasUpdater = false;
    bool automaticUpdates = true;
    std::optional<double> lastUpdateCheck = std::nullopt;
    bool openAtLogin = false;
    std::vector<PairingStore::Peer> paired = {}; // newest first
    bool hasViewerArchive = false;
    bool canShareFiles = false;
    bool compression = true;
    QString version = QStringLiteral("1.0");
    QString build = QStringLiteral("?");
    std::string signatureSummary = "unsigned";
    bool hasDisplaySettings = false;
    std::string website = "https://example.com/";

    static ViewFacts of(const HostModel& model);
};

// A status pill's word and colour.
struct PillContent {
    QString text;
    QColor colour;

    friend bool operator==(const PillContent&, const PillContent&) = default;
};

} // namespace kestrova

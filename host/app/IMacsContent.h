#pragma once

#include "host/app/ViewFacts.h"

#include <QLocale>
#include <QTimeZone>
#include <optional>
#include <vector>

namespace kestrova {

// One paired iMac in the list.
struct PairedEntry {
    PairingStore::Peer peer;
    QString name;
    QString pairedLine;
    // Only beside the iMac that is connected now.
    std::optional<PillContent> pill;
    // Rules stand only between entries.
    bool ruleBelow = false;

    friend bool operator==(const PairedEntry&, const PairedEntry&) = default;
};

// Every text and state of the settings' Your iMacs section.
struct IMacsContent {
    std::optional<QString> emptyNote;
    std::vector<PairedEntry> entries;
    QString addNote;
    // Only where a sharing service exists: without one, sending would only show the file as well.
    std::optional<QString> sendTitle;
    QString revealTitle;
    bool handOffEnabled = false;

    friend bool operator==(const IMacsContent&, const IMacsContent&) = default;

    static inline const QString forgetTitle = QStringLiteral("Forget");
};

IMacsContent iMacsContent(const ViewFacts& facts, const QLocale& locale = QLocale(),
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kestrova

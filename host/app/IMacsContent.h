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
};

// Every text and state of the settings' Your iMacs section.
struct IMacsContent {
    std::optional<QString> emptyNote;
    std::vector<PairedEntry> entries;
    QString addNote;
    QString sendTitle;
    QString revealTitle;
    bool handOffEnabled = false;

    static inline const QString forgetTitle = QStringLiteral("Forget");
};

IMacsContent iMacsContent(const ViewFacts& facts, const QLocale& locale = QLocale(),
                          const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kestrova

/*
 * Prepares the list of paired iMacs and the notes and buttons for adding another, as plain values
 * from one reading of the facts. Entries keep the order of the facts, and the last part of the
 * content does not depend on whether any iMac is paired.
 */
#include "host/app/IMacsContent.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"
#include "host/app/DisplaySafe.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

#include <QDateTime>

namespace kestrova {

IMacsContent iMacsContent(const ViewFacts& facts, const QLocale& locale, const QTimeZone& zone) {
    IMacsContent content;
    if (facts.paired.empty()) {
        content.emptyNote =
            QStringLiteral("No iMacs yet. Open ") + qtText(Brand::viewerApp) +
            QStringLiteral(" on an iMac connected to this Mac: it shows a code to type here.");
    }
    // The count decides which entries have a rule below: of three, the first two do and the last
    // does not.
    const std::size_t count = facts.paired.size();
    for (std::size_t index = 0; index < count; ++index) {
        const auto& peer = facts.paired[index];
        PairedEntry entry{peer, displaySafe(peer.name, SafeLength::name), {}, std::nullopt, false};
        // Seconds become the milliseconds Qt takes, and the zone decides which calendar day that
        // moment falls on.
        const auto date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(peer.date * 1000), zone).date();
        entry.pairedLine = QStringLiteral("Paired ") + locale.toString(date, QLocale::ShortFormat);
        // Matched by key, not by name, since two iMacs may share a name. Without a connected key
        // no entry gets a pill.
        if (facts.status.viewerKey && *facts.status.viewerKey == peer.key) {
            entry.pill = facts.status.paused
                             ? PillContent{QStringLiteral("Paused"), Palette::caution()}
                             : PillContent{QStringLiteral("Showing this Mac"), Palette::good()};
        }
        // By position: a hand-edited list may hold the same key twice.
        entry.ruleBelow = index + 1 < count;
        content.entries.push_back(std::move(entry));
    }
    content.addNote =
        QStringLiteral("Send ") + qtText(Brand::viewerApp) +
        QStringLiteral(" to the iMac, open it there, and type the code it shows when this Mac asks. ") +
        qtText(HostTexts::addAnIMacSecond);
    // The send title is filled only where a sharing service exists; the reveal title is set in
    // either case.
    if (facts.canShareFiles) {
        content.sendTitle = qtText(HostTexts::sendViewer);
    }
    content.revealTitle = qtText(HostTexts::revealViewer);
    content.handOffEnabled = facts.hasViewerArchive;
    return content;
}

} // namespace kestrova

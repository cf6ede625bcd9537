/*
 * Turns one reading of the facts into the texts, pill and switch states of the General section. It
 * touches no widget and calls no service, so the result depends on the facts, the locale and the
 * time zone alone. The order of the tests matters where two facts hold at once, such as paused
 * with a viewer connected.
 */
#include "host/app/GeneralContent.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"
#include "host/app/DisplaySafe.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

#include <QDateTime>

namespace kestrova {

GeneralContent generalContent(const ViewFacts& facts, const QLocale& locale, const QTimeZone& zone) {
    const HostStatus& status = facts.status;
    GeneralContent content;
    // Paused is tested before the viewer, so a paused session with an iMac still connected shows
    // "Paused", not "Streaming".
    if (status.paused) {
        content.pill = {QStringLiteral("Paused"), Palette::caution()};
    } else if (status.viewer) {
        content.pill = {QStringLiteral("Streaming"), Palette::good()};
    } else {
        content.pill = {QStringLiteral("Waiting"), Palette::steelLight()};
    }
    // Here the viewer comes first, the reverse of the pill: paused with a viewer named Desk gives
    // the pill "Paused" beside the line "to Desk".
    if (status.viewer) {
        content.streamingLine = QStringLiteral("to ") + displaySafe(*status.viewer, SafeLength::name);
        if (status.link) {
            content.streamingLine += QStringLiteral(" over ") + displaySafe(*status.link, SafeLength::name);
        }
    } else if (status.paused) {
        content.streamingLine = QStringLiteral("The iMac waits until you start again.");
    } else {
        content.streamingLine = QStringLiteral("No iMac connected.");
    }
    content.streamingResumes = status.paused;
    content.streamingTitle =
        status.paused ? QStringLiteral("Start streaming") : QStringLiteral("Stop streaming");

    content.mirror = facts.mirror;
    // HostModel::nothingToMirror() holds only while mirroring is on, so this case has to come
    // before the plain mirror case, which would otherwise hide it.
    if (facts.nothingToMirror) {
        content.displayNote = QStringLiteral("This Mac has no other display to mirror, so the iMac extends "
                                             "the desktop until one is connected.");
    } else if (facts.mirror) {
        content.displayNote =
            QStringLiteral("The iMac shows the same picture as this Mac’s main display, scaled to "
                           "fit, with black bars if their shapes differ.");
    } else {
        content.displayNote = qtText(HostTexts::extendedNote);
    }
    content.studio = facts.studio;
    content.studioNote =
        facts.studio
            ? QStringLiteral("Whatever stops moving on the iMac becomes pixel-perfect a moment later: "
                             "photos, gradients and fine detail exactly as this Mac drew them.")
            : QStringLiteral("The picture is always lightly compressed, which is hard to see except in "
                             "photos and smooth gradients.");

    // The stored choice is shown even when sound is unavailable; the row is then disabled, not
    // switched off.
    content.playSound = facts.playSound;
    content.soundEnabled = facts.soundAvailable;
    content.soundNote =
        facts.soundAvailable
            ? QStringLiteral(
                  "This Mac’s sound plays through the iMac’s speakers, and the volume keys control it.")
            : qtText(HostTexts::soundNeedsServer);

    content.updatesEnabled = facts.hasUpdater;
    content.automaticUpdates = facts.hasUpdater && facts.automaticUpdates;
    if (!facts.hasUpdater) {
        content.noUpdaterNote = qtText(HostTexts::noUpdater);
    }
    content.updatesNote = QStringLiteral("Updates are free. Your iMac picks up its matching ") +
                          qtText(Brand::viewerApp) + QStringLiteral(" by itself the next time it connects.");
    // The time is in seconds and Qt takes milliseconds, so 90 becomes 90000. Multiplying before
    // the cast keeps any fraction of a second.
    if (facts.hasUpdater && facts.lastUpdateCheck) {
        const auto when =
            QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(*facts.lastUpdateCheck * 1000), zone);
        content.updatesNote += QStringLiteral(" Last checked ") +
                               locale.toString(when, QLocale::ShortFormat) + QStringLiteral(".");
    }

    content.loginTitle = QStringLiteral("Open ") + qtText(Brand::name) + QStringLiteral(" at login");
    content.openAtLogin = facts.openAtLogin;
    return content;
}

} // namespace kestrova

/*
 * Turns one reading of the model into the finished texts, colours and switch states of the status
 * panel. panelContent() drives it: it takes the pill from pillOf(), picks one of three bodies,
 * fills the figures through rowsOf() only while a viewer is connected, and adds the problem line
 * from problemOf(). Strings that come from the status pass through displaySafe() with a length
 * class, while fixed wording goes in directly or through qtText(). Nothing is kept between calls.
 */
#include "host/app/PanelContent.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"
#include "host/app/DisplaySafe.h"
#include "host/app/Palette.h"
#include "host/app/QtText.h"

namespace kestrova {

namespace {

// The order of the tests is the priority: paused hides streaming, and streaming hides a problem.
// An error while a viewer is connected therefore leaves the pill at "Streaming", and only
// problemOf() brings its text to the panel.
PillContent pillOf(const ViewFacts& facts) {
    if (facts.status.paused) {
        return {QStringLiteral("Paused"), Palette::caution()};
    }
    if (facts.status.viewer) {
        return {QStringLiteral("Streaming"), Palette::good()};
    }
    if (facts.status.error || facts.startError) {
        return {QStringLiteral("Problem"), Palette::problem()};
    }
    return {QStringLiteral("Waiting"), Palette::steelLight()};
}

std::vector<PanelRow> rowsOf(const ViewFacts& facts) {
    const HostStatus& status = facts.status;
    std::vector<PanelRow> rows;
    rows.push_back({QStringLiteral("Connection"),
                    status.link ? displaySafe(*status.link, SafeLength::name) : QStringLiteral("Connecting…"),
                    dataRateText(status.megabitsPerSecond)});

    QString studio;
    // A known percentage wins over the switch state. The hint about the latest viewer needs the
    // switch on and no percentage.
    if (status.exactPercent) {
        studio = QStringLiteral("Studio: ") + QString::number(*status.exactPercent) +
                 QStringLiteral("% pixel-perfect");
    } else if (facts.studio) {
        studio = QStringLiteral("Studio needs the latest ") + qtText(Brand::viewerApp);
    } else {
        studio = QStringLiteral("Studio picture off");
    }
    rows.push_back({QStringLiteral("Picture"),
                    displaySafe(status.resolution, SafeLength::name) + QStringLiteral(" · ") +
                        QString::number(status.fps) + QStringLiteral(" fps"),
                    studio});

    rows.push_back({QStringLiteral("Delay"), delayText(status.roundTripMilliseconds), std::nullopt});

    rows.push_back(
        {QStringLiteral("Showing"),
         status.mirroredDisplay
             ? QStringLiteral("Mirror of ") + displaySafe(*status.mirroredDisplay, SafeLength::name)
             : QStringLiteral("Extended desktop"),
         facts.nothingToMirror ? std::optional<QString>(QStringLiteral("No other display to mirror"))
                               : std::nullopt});

    if (status.colourProfile) {
        rows.push_back({QStringLiteral("Colour"), QStringLiteral("Matched to the iMac"),
                        QStringLiteral("Its own profile, \"") +
                            displaySafe(*status.colourProfile, SafeLength::name) + QStringLiteral("\"")});
    } else {
        rows.push_back({QStringLiteral("Colour"), QStringLiteral("Display P3"),
                        QStringLiteral("Colour-matched on the iMac")});
    }
    return rows;
}

// An error ends with its own full stop before the next sentence begins.
QString withSentenceEnd(const QString& text) {
    // Trimmed first, so a trailing space can't hide a final mark: "Link lost. " comes back as
    // "Link lost.", and "Link lost" gains a stop. Empty text returns early because back() needs at
    // least one character.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return trimmed;
    }
    const QChar last = trimmed.back();
    const bool ended = last == QLatin1Char('.') || last == QLatin1Char('!') || last == QLatin1Char('?') ||
                       last == QChar(0x2026);
    return ended ? trimmed : trimmed + QLatin1Char('.');
}

std::optional<QString> problemOf(const ViewFacts& facts) {
    std::optional<QString> problem;
    // Only one of the two errors is shown, and the running status goes before the start error.
    if (facts.status.error) {
        problem = displaySafe(*facts.status.error, SafeLength::text);
    } else if (facts.startError) {
        problem = displaySafe(*facts.startError, SafeLength::text);
    }
    // There is no permission to ask for here: only an X11 session can be captured at all.
    if (!facts.screenRecordingAllowed) {
        const QString wayland = qtText(HostTexts::waylandUnsupported);
        // With an error "Port busy" the result is "Port busy. " followed by the Wayland text;
        // without one the Wayland text stands alone.
        problem = problem ? withSentenceEnd(*problem) + QLatin1Char(' ') + wayland : wayland;
    }
    return problem;
}

} // namespace

QString dataRateText(double megabitsPerSecond) {
    if (megabitsPerSecond >= 1000) {
        // Two decimals here, none below: 1250 gives "1.25 Gbit/s in use".
        return QString::number(megabitsPerSecond / 1000, 'f', 2) + QStringLiteral(" Gbit/s in use");
    }
    return QString::number(megabitsPerSecond, 'f', 0) + QStringLiteral(" Mbit/s in use");
}

QString delayText(double roundTripMilliseconds) {
    // Zero and negative values both count as not known and give the dash.
    if (roundTripMilliseconds > 0) {
        return QString::number(roundTripMilliseconds, 'f', 0) + QStringLiteral(" ms");
    }
    return QStringLiteral("–");
}

PanelContent panelContent(const ViewFacts& facts) {
    PanelContent content;
    content.pill = pillOf(facts);
    // The viewer is tested before the pause, the reverse of pillOf(), so with both set the figures
    // stand under a "Paused" pill.
    if (facts.status.viewer) {
        content.body = PanelBody::viewer;
        content.viewerName = displaySafe(*facts.status.viewer, SafeLength::name);
        content.rows = rowsOf(facts);
    } else if (facts.status.paused) {
        content.body = PanelBody::paused;
        content.message =
            QStringLiteral("Streaming is paused. The iMac says so, and waits until you start it again.");
    } else {
        content.body = PanelBody::waiting;
        content.message = QStringLiteral("Waiting for an iMac. Open ") + qtText(Brand::viewerApp) +
                          QStringLiteral(" on the iMac you want to use as a display.");
    }
    // Notice and problem are independent of the body, so either can appear with any of the three.
    if (facts.status.notice) {
        content.notice = displaySafe(*facts.status.notice, SafeLength::text);
    }
    content.problem = problemOf(facts);
    content.mirror = facts.mirror;
    content.playSound = facts.playSound;
    content.soundEnabled = facts.soundAvailable;
    content.studio = facts.studio;
    // The flag and the title below both come from the paused state and must change together, or
    // the button's words would not match what it is marked to do.
    content.streamingResumes = facts.status.paused;
    content.streamingTitle =
        facts.status.paused ? QStringLiteral("Start streaming") : QStringLiteral("Stop streaming");
    content.quitTitle = QStringLiteral("Quit ") + qtText(Brand::name);
    return content;
}

} // namespace kestrova

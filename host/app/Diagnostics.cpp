/*
 * Turns a snapshot of facts into the lines of a plain-text report; nothing here queries the system
 * or keeps state. diagnosticsLines() fixes the order and leaves the studio, display and streaming
 * lines to helpers, which choose their wording by which optional facts are present. Strings from
 * the facts pass through name() or text(), which apply a length limit and keep each to one line.
 */
#include "host/app/Diagnostics.h"

#include "core/platform/Brand.h"
#include "core/platform/Format.h"
#include "host/HostTexts.h"
#include "host/app/DisplaySafe.h"
#include "host/app/QtText.h"

#include <cmath>

namespace kestrova {

namespace {

QString name(const std::string& text) {
    return lineSafe(text, SafeLength::name);
}

QString text(const std::string& value) {
    return lineSafe(value, SafeLength::text);
}

QString fixed(double value, int decimals) {
    return QString::fromStdString(Format::fixed(value, decimals));
}

QString onOff(bool on) {
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// With studio on, 98 percent exact and no profile, this gives "Studio picture: on, 98% exact;
// colour: Display P3".
QString studioLine(const DiagnosticsFacts& facts) {
    QString line = QStringLiteral("Studio picture: ") + onOff(facts.studio);
    if (facts.status.exactPercent) {
        line +=
            QStringLiteral(", ") + QString::number(*facts.status.exactPercent) + QStringLiteral("% exact");
    }
    if (facts.status.colourProfile) {
        line += QStringLiteral("; colour: the iMac's own profile, \"") + name(*facts.status.colourProfile) +
                QStringLiteral("\"");
    } else {
        line += QStringLiteral("; colour: Display P3");
    }
    return line;
}

QString displayLine(const DiagnosticsFacts& facts) {
    // A display that is really being mirrored is named whatever the setting says; the setting
    // alone only yields that there is nothing to mirror.
    if (facts.status.mirroredDisplay) {
        return QStringLiteral("Display: mirroring ") + name(*facts.status.mirroredDisplay);
    }
    if (facts.mirror) {
        return QStringLiteral("Display: mirroring on, nothing to mirror");
    }
    return QStringLiteral("Display: extending");
}

QString streamingLine(const DiagnosticsFacts& facts) {
    const HostStatus& status = facts.status;
    // The figures below need a viewer, so the line ends here without one. Paused is looked at only
    // in this case.
    if (!status.viewer) {
        return status.paused ? QStringLiteral("Streaming paused") : QStringLiteral("No iMac connected");
    }
    const QString link = status.link ? name(*status.link) : QStringLiteral("an unknown link");
    return QStringLiteral("Streaming to ") + name(*status.viewer) + QStringLiteral(" over ") + link +
           QStringLiteral(": ") + name(status.resolution) + QStringLiteral(", ") +
           QString::number(status.fps) + QStringLiteral(" fps, ") + wholeMegabits(status.megabitsPerSecond) +
           QStringLiteral(" Mbit/s, ") + fixed(status.encodeMilliseconds, 1) +
           QStringLiteral(" ms encode, ") + fixed(status.roundTripMilliseconds, 1) +
           QStringLiteral(" ms round trip");
}

} // namespace

QString wholeMegabits(double megabitsPerSecond) {
    // Beyond this a figure is not a data rate but a fault, and would not fit the integer below.
    constexpr double largest = 1e15;
    // Tested before the cast below, because converting NaN, an infinity or a value outside the
    // integer's range is undefined behaviour.
    if (!std::isfinite(megabitsPerSecond) || std::fabs(megabitsPerSecond) >= largest) {
        return QStringLiteral("?");
    }
    // Drops the fraction without rounding: 48.9 becomes 48 and -0.5 becomes 0.
    return QString::number(static_cast<long long>(std::trunc(megabitsPerSecond)));
}

QStringList diagnosticsLines(const DiagnosticsFacts& facts) {
    QStringList lines;
    lines << qtText(Brand::hostApp) + QStringLiteral(" ") + text(facts.version) + QStringLiteral(" (build ") +
                 text(facts.build) + QStringLiteral("), ") + text(facts.signatureSummary);
    lines << QString::fromUtf8(HostTexts::systemLinePrefix) + text(facts.systemDescription);
    lines << QString::fromUtf8(HostTexts::captureFactPrefix) +
                 (facts.screenRecordingAllowed ? QStringLiteral("granted")
                                               : QString::fromUtf8(HostTexts::captureRefused));
    // Where sound is unavailable, the user's on or off choice is left out and only the
    // unavailability is reported.
    lines << QStringLiteral("Sound: ") + (facts.soundAvailable
                                              ? onOff(facts.playSound)
                                              : QString::fromUtf8(HostTexts::soundUnavailable));
    lines << studioLine(facts);
    lines << displayLine(facts);
    lines << streamingLine(facts);
    // The session's error takes precedence over the start error; with neither, the line is left
    // out, so the report is one line shorter.
    const auto& problem = facts.status.error ? facts.status.error : facts.startError;
    if (problem) {
        lines << QStringLiteral("Last problem: ") + text(*problem);
    }
    QStringList names;
    for (const auto& paired : facts.pairedNames) {
        names << name(paired);
    }
    // Stays in the report even when nothing is paired, with no names after the colon.
    lines << QStringLiteral("Paired iMacs: ") + names.join(QStringLiteral(", "));
    return lines;
}

} // namespace kestrova

/*
 * Formats one set of counters into lines of text. Totals become rates when divided by the seconds
 * they cover, and times per frame when divided by the frame count. The lines for exact tiles and
 * sound appear only when their values are given, so the text has four to six lines.
 */
#include "viewer/status/StatsText.h"

#include "viewer/status/DisplaySafe.h"

#include <QStringList>
#include <algorithm>

namespace kestrova {

namespace {

const QString dot = QStringLiteral(" ") + QChar(0x00B7) + QStringLiteral(" ");

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace

QString StatsText::of(const ViewerStats& stats, std::optional<PictureSize> size,
                      const std::optional<std::string>& link, const std::string& host,
                      std::optional<Sound> sound, std::optional<double> exactRatio) {
    // The lower bounds here and for the frames keep the divisions below defined when nothing has
    // been counted yet.
    const double seconds = std::max(static_cast<double>(stats.seconds), 0.001);
    const double perFrame = static_cast<double>(std::max<std::int64_t>(stats.frames, 1));
    QStringList lines;

    const QString fps = fixed(static_cast<double>(stats.frames) / seconds, 0) + QStringLiteral(" fps");
    lines << (size ? QString::number(size->width) + QChar(0x00D7) + QString::number(size->height) + dot + fps
                   : fps);

    // 250,000,000 bytes in 2 seconds make 1000 megabits per second, shown as "1.00 Gbit/s". The
    // unit is chosen before rounding, so 999.7 still shows as "1000 Mbit/s".
    const double megabits = static_cast<double>(stats.bytes) * 8 / seconds / 1000000;
    const QString rate = megabits >= 1000 ? fixed(megabits / 1000, 2) + QStringLiteral(" Gbit/s")
                                          : fixed(megabits, 0) + QStringLiteral(" Mbit/s");
    lines << (link ? displaySafe(*link, SafeLength::name) : QStringLiteral("Connected")) + dot + rate;

    // Seconds in total become milliseconds per frame: 0.12 s over 60 frames shows as "2.0 ms".
    lines << QStringLiteral("decrypt ") +
                 fixed(static_cast<double>(stats.decryptSeconds) / perFrame * 1000, 1) +
                 QStringLiteral(" ms") + dot + QStringLiteral("decode ") +
                 fixed(static_cast<double>(stats.decodeSeconds) / perFrame * 1000, 1) + QStringLiteral(" ms");

    // A share from 0 to 1: 0.42 shows as "42% exact".
    if (exactRatio) {
        lines << QStringLiteral("studio: ") + fixed(*exactRatio * 100, 0) + QStringLiteral("% exact");
    }
    if (sound) {
        lines << QStringLiteral("sound ") + fixed(sound->bufferedMilliseconds, 0) +
                     QStringLiteral(" ms buffered") + dot + QString::number(sound->dropouts) +
                     QStringLiteral(" dropouts");
    }
    lines << displaySafe(host, SafeLength::name);
    return lines.join(QLatin1Char('\n'));
}

QString StatsText::waiting() {
    return QStringLiteral("Waiting for the picture") + QChar(0x2026);
}

} // namespace kestrova

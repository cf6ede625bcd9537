/*
 * Checks the text of the diagnostics report, a list of lines that diagnosticsLines builds from a
 * DiagnosticsFacts value. base() gives the facts of an idle host and streaming() the status of a
 * busy one; the cases change a fresh copy and look at the line affected. The position of a line
 * matters: the connection is at index 6, and index 7 holds the last problem if there is one,
 * otherwise the paired names. The last tests cover number formatting, which must not follow the
 * locale.
 */
#include "host/app/Diagnostics.h"

#include <QLocale>
#include <limits>
#include <locale>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Sets just a few facts; the rest keep the defaults of DiagnosticsFacts, which the first test
// shows as sound on, studio picture on and display extending.
DiagnosticsFacts base() {
    DiagnosticsFacts facts;
    facts.version = "2.4";
    facts.build = "118";
    facts.signatureSummary = "team ABCDE12345";
    facts.systemDescription = "Debian GNU/Linux 12 (bookworm)";
    facts.screenRecordingAllowed = true;
    return facts;
}

HostStatus streaming() {
    HostStatus status;
    status.viewer = "Studio iMac";
    status.viewerKey = std::vector<std::uint8_t>(32, 1);
    status.link = "Thunderbolt Bridge";
    status.resolution = "5120 \u00D7 2880";
    status.fps = 60;
    // These figures make the rounding visible: 440.9 is cut to 440 where rounding would give 441,
    // while 3.25 and 11.04 come out with one decimal as 3.2 and 11.0.
    status.megabitsPerSecond = 440.9;
    status.encodeMilliseconds = 3.25;
    status.roundTripMilliseconds = 11.04;
    return status;
}

// Without peers the last line is still there and keeps the space after its colon, so the report
// has eight lines.
TEST(Diagnostics, TheEmptyStateEndsWithNoIMacAndAnEmptyPairedLine) {
    const QStringList lines = diagnosticsLines(base());
    EXPECT_EQ(lines,
              (QStringList{"Kestrova 2.4 (build 118), team ABCDE12345",
                           "System: Debian GNU/Linux 12 (bookworm)", "Screen capture permission: granted",
                           "Sound: on", "Studio picture: on; colour: Display P3", "Display: extending",
                           "No iMac connected", "Paired iMacs: "}));
}

TEST(Diagnostics, LinesForEachState) {
    struct Case {
        const char* name;
        std::function<void(DiagnosticsFacts&)> change;
        int line;
        QString expected;
    };
    const Case cases[] = {
        {"streaming: 440.9 Mbit/s is written as 440", [](DiagnosticsFacts& f) { f.status = streaming(); }, 6,
         QString::fromUtf8(
             "Streaming to Studio iMac over Thunderbolt Bridge: 5120 \u00D7 2880, 60 fps, 440 Mbit/s, "
             "3.2 ms encode, 11.0 ms round trip")},
        {"streaming with no link",
         [](DiagnosticsFacts& f) {
             f.status = streaming();
             f.status.link.reset();
         },
         6,
         QString::fromUtf8(
             "Streaming to Studio iMac over an unknown link: 5120 \u00D7 2880, 60 fps, 440 Mbit/s, "
             "3.2 ms encode, 11.0 ms round trip")},
        {"paused without a viewer", [](DiagnosticsFacts& f) { f.status.paused = true; }, 6,
         QStringLiteral("Streaming paused")},
        {"a viewer name with a line feed stays on one line",
         [](DiagnosticsFacts& f) {
             f.status = streaming();
             f.status.viewer = "Studio\niMac";
         },
         6,
         QString::fromUtf8(
             "Streaming to Studio iMac over Thunderbolt Bridge: 5120 \u00D7 2880, 60 fps, 440 Mbit/s, "
             "3.2 ms encode, 11.0 ms round trip")},
        {"a data rate that is not a number",
         [](DiagnosticsFacts& f) {
             f.status = streaming();
             // Not a number has no integer value, so the rate is written as a question mark and
             // the other figures stay.
             f.status.megabitsPerSecond = std::numeric_limits<double>::quiet_NaN();
         },
         6,
         QString::fromUtf8(
             "Streaming to Studio iMac over Thunderbolt Bridge: 5120 \u00D7 2880, 60 fps, ? Mbit/s, "
             "3.2 ms encode, 11.0 ms round trip")},
        {"sound off", [](DiagnosticsFacts& f) { f.playSound = false; }, 3, QStringLiteral("Sound: off")},
        {"sound unavailable whatever the setting",
         [](DiagnosticsFacts& f) {
             // Both are set to show which wins: the missing sound server hides the setting.
             f.soundAvailable = false;
             f.playSound = true;
         },
         3, QStringLiteral("Sound: needs a PulseAudio or PipeWire sound server")},
        {"capture not allowed", [](DiagnosticsFacts& f) { f.screenRecordingAllowed = false; }, 2,
         QStringLiteral(
             "Screen capture permission: refused (not an X11 session; Wayland cannot be captured)")},
        {"studio with exact tiles and the iMac's profile",
         [](DiagnosticsFacts& f) {
             f.status.exactPercent = 87;
             f.status.colourProfile = "iMac";
         },
         4, QStringLiteral("Studio picture: on, 87% exact; colour: the iMac's own profile, \"iMac\"")},
        {"studio off with Display P3", [](DiagnosticsFacts& f) { f.studio = false; }, 4,
         QStringLiteral("Studio picture: off; colour: Display P3")},
        {"mirroring a display",
         [](DiagnosticsFacts& f) {
             f.mirror = true;
             f.status.mirroredDisplay = "DELL U2720Q";
         },
         5, QStringLiteral("Display: mirroring DELL U2720Q")},
        {"mirroring with nothing to mirror", [](DiagnosticsFacts& f) { f.mirror = true; }, 5,
         QStringLiteral("Display: mirroring on, nothing to mirror")},
        {"the status error wins over the start error",
         [](DiagnosticsFacts& f) {
             // With both errors present, index 7 has to carry the one from the status.
             f.status.error = "Capture stopped";
             f.startError = "No encoder";
         },
         7, QStringLiteral("Last problem: Capture stopped")},
        {"the start error alone", [](DiagnosticsFacts& f) { f.startError = "No encoder"; }, 7,
         QStringLiteral("Last problem: No encoder")},
        {"paired names in order",
         [](DiagnosticsFacts& f) {
             f.pairedNames = {"Newest", "Older"};
         },
         7, QStringLiteral("Paired iMacs: Newest, Older")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DiagnosticsFacts facts = base();
        c.change(facts);
        const QStringList lines = diagnosticsLines(facts);
        // Stops here if the report is too short, since indexing past the end of the list is
        // invalid.
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.expected);
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        }
    }
}

TEST(Diagnostics, NumbersUseAPointUnderADecimalCommaLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The C++ library and Qt have separate locales, so both are switched. The std::locale object
    // takes ownership of the facet, so nothing deletes it here.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const QLocale previousQt;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    DiagnosticsFacts facts = base();
    facts.status = streaming();
    const QString line = diagnosticsLines(facts)[6];
    // Both locales go back before the check, since they are global to the process and would
    // otherwise carry over into later tests.
    std::locale::global(previous);
    QLocale::setDefault(previousQt);
    EXPECT_TRUE(line.endsWith(QStringLiteral("440 Mbit/s, 3.2 ms encode, 11.0 ms round trip")))
        << line.toStdString();
}

// Truncation goes toward zero, so -3.7 becomes -3 where rounding down would give -4. 1e14 is still
// written in full; 1e16 and infinity are replaced by a question mark instead of being forced into
// an integer.
TEST(Diagnostics, WholeMegabitsTruncatesTowardZero) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {{440.9, "440"},
                          {0.99, "0"},
                          {0, "0"},
                          {-3.7, "-3"},
                          {1e14, "100000000000000"},
                          {1e16, "?"},
                          {std::numeric_limits<double>::infinity(), "?"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(wholeMegabits(c.value), QString::fromLatin1(c.text));
    }
}

} // namespace
} // namespace kestrova

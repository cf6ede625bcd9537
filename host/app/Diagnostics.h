#pragma once

#include "host/session/HostStatus.h"

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// What the diagnostics summary is made from: a snapshot of the model and the system.
struct DiagnosticsFacts {
    std::string version;
    std::string build;
    std::string signatureSummary;
    std::string systemDescription;
    bool screenRecordingAllowed = false;
    bool soundAvailable = true;
    bool playSound = true;
    bool studio = true;
    bool mirror = false;
    HostStatus status;
    std::optional<std::string> startError;
    std::vector<std::string> pairedNames; // newest first
};

// The summary the user copies to report a problem, one entry per line, in a fixed order. Every text
// from a peer or a device is made safe for one line first, and numbers never follow the locale.
QStringList diagnosticsLines(const DiagnosticsFacts& facts);

// A data rate as a whole number of megabits per second, truncated toward zero; "?" for a figure that is
// not a finite number or too large to be real.
QString wholeMegabits(double megabitsPerSecond);

} // namespace kestrova

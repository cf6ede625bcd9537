#pragma once

#include "host/session/HostStatus.h"

#include <QColor>
#include <QString>
#include <optional>
#include <string>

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

    static ViewFacts of(const HostModel& model);
};

// A status pill's word and colour.
struct PillContent {
    QString text;
    QColor colour;

    friend bool operator==(const PillContent&, const PillContent&) = default;
};

} // namespace kestrova

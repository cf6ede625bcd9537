#pragma once

#include "host/app/ViewFacts.h"

#include <QString>
#include <optional>
#include <vector>

namespace kestrova {

// One line of the connected viewer's figures: the title left, the value right, an optional detail
// under the value.
struct PanelRow {
    QString title;
    QString value;
    std::optional<QString> detail;

    friend bool operator==(const PanelRow&, const PanelRow&) = default;
};

// What the status panel shows between its header and its switches.
enum class PanelBody { viewer, paused, waiting };

// Every text, colour and state of the status panel, from one reading of the model.
struct PanelContent {
    PillContent pill;
    PanelBody body = PanelBody::waiting;
    QString viewerName;         // body viewer
    std::vector<PanelRow> rows; // body viewer: Connection, Picture, Delay, Showing, Colour
    QString message;            // body paused or waiting
    std::optional<QString> notice;
    std::optional<QString> problem;
    bool mirror = false;
    bool playSound = false;
    bool soundEnabled = true;
    bool studio = false;
    // "Start streaming" (resumes) while paused, else "Stop streaming".
    QString streamingTitle;
    bool streamingResumes = false;
    QString quitTitle;

    static inline const QString setupGuideTitle = QStringLiteral("Open the setup guide");
    static inline const QString mirrorTitle = QStringLiteral("Mirror main display");
    static inline const QString soundTitle = QStringLiteral("Play sound on iMac");
    static inline const QString studioTitle = QStringLiteral("Studio picture");
    static inline const QString settingsTitle = QStringLiteral("Settings");
};

PanelContent panelContent(const ViewFacts& facts);

// The data rate as the Connection row's detail: "1.00 Gbit/s in use" from 1000 up, else "999 Mbit/s in use".
QString dataRateText(double megabitsPerSecond);
// The round trip as the Delay row's value, "–" while none is known.
QString delayText(double roundTripMilliseconds);

} // namespace kestrova

#pragma once

#include "host/app/ViewFacts.h"

#include <QLocale>
#include <QTimeZone>
#include <optional>

namespace kestrova {

// Every text and state of the settings' General section, from one reading of the model.
struct GeneralContent {
    PillContent pill;
    QString streamingLine;
    QString streamingTitle;
    bool streamingResumes = false;

    bool mirror = false;
    QString displayNote;
    bool studio = false;
    QString studioNote;

    bool playSound = false;
    bool soundEnabled = true;
    QString soundNote;

    // Without an updater the switch stays, off and greyed, so it never claims updates that do not happen;
    // a line says how new versions arrive instead.
    bool updatesEnabled = false;
    bool automaticUpdates = false;
    std::optional<QString> noUpdaterNote;
    QString updatesNote;

    QString loginTitle;
    bool openAtLogin = false;

    static inline const QString mirrorTitle = QStringLiteral("Mirror main display");
    static inline const QString studioTitle = QStringLiteral("Studio picture");
    static inline const QString soundTitle = QStringLiteral("Play sound on iMac");
    static inline const QString updatesTitle = QStringLiteral("Check for updates automatically");
    static inline const QString checkNowTitle = QStringLiteral("Check for updates now");
    static inline const QString loginNote =
        QStringLiteral("So the iMac shows this Mac’s screen as soon as you log in.");
};

// Dates are written in the locale and time zone given (the user's, in the window).
GeneralContent generalContent(const ViewFacts& facts, const QLocale& locale = QLocale(),
                              const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kestrova

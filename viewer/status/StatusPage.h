#pragma once

#include "viewer/status/StatusContent.h"

#include <QString>

namespace kestrova {

// Every text and visibility of the status page for one content, worked out without widgets. Host names,
// refusal messages and update reasons come from outside and are made safe to show here; the page shows
// all of it as plain text.
struct StatusPage {
    QString title;
    QString message; // hidden when empty
    bool codeVisible = false;
    QString code; // "605 172"
    bool chipsVisible = false;
    bool detailVisible = false;
    QString detail;

    static StatusPage of(const StatusContent& content);

    // The detail line of a page kept on screen while the client reconnects to `host`.
    static QString reconnectingTo(const std::string& host);

    // A pairing code as the user reads it: its first three characters, a space and its last three.
    static QString spacedCode(const std::string& code);

    bool operator==(const StatusPage&) const = default;
};

} // namespace kestrova

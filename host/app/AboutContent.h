#pragma once

#include "host/app/ViewFacts.h"

#include <optional>

namespace kestrova {

// The About section's texts; the Advanced section's, which hardly change, live beside its view.
struct AboutContent {
    QString cardTitle;
    QString versionLine;
    QString signedNote;
    QString purposeNote;
    QString company;
    // The maker's web domain for the link; nothing when the configured address is not http or https.
    std::optional<QString> websiteDomain;
    // Where the build has no updater: why there is no update check.
    std::optional<QString> noUpdaterNote;

    friend bool operator==(const AboutContent&, const AboutContent&) = default;

    static inline const QString checkTitle = QStringLiteral("Check for updates");
};

AboutContent aboutContent(const ViewFacts& facts);

} // namespace kestrova

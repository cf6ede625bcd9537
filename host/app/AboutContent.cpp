/*
 * Turns one set of view facts into the strings the About cards show. It makes no widgets and keeps
 * no state, so AboutSection can call it on each update and compare the result with what it last
 * drew.
 */
#include "host/app/AboutContent.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"
#include "host/app/QtText.h"

#include <QUrl>

namespace kestrova {

AboutContent aboutContent(const ViewFacts& facts) {
    AboutContent content;
    content.cardTitle = qtText(Brand::hostApp);
    content.versionLine = QStringLiteral("Version ") + facts.version + QStringLiteral(" (build ") +
                          facts.build + QStringLiteral(")");
    content.signedNote = QStringLiteral("Signed by ") + qtText(facts.signatureSummary) + QStringLiteral(".");
    content.purposeNote = QStringLiteral("Uses an iMac as a display for this Mac: wired, encrypted, and "
                                         "paired so only iMacs you can see get your "
                                         "screen.");
    content.company = qtText(Brand::company);
    const QUrl url(qtText(facts.website), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A scheme alone is not enough: a mailto address, or an http one with no host, leaves
    // websiteDomain empty, and AboutSection then makes no link. Only the host becomes the label;
    // the link itself opens the full address.
    if (url.isValid() && (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
        !url.host().isEmpty()) {
        content.websiteDomain = url.host();
    }
    if (!facts.hasUpdater) {
        content.noUpdaterNote = qtText(HostTexts::noUpdater);
    }
    return content;
}

} // namespace kestrova

/*
 * Builds the setup guide as plain values from one ViewFacts, so two results can be compared to see
 * whether anything changed. The ticks are worked out anew on every call and no progress is stored,
 * so a step can lose its tick again.
 */
#include "host/app/SetupContent.h"

#include "core/platform/Brand.h"
#include "host/HostTexts.h"
#include "host/app/DisplaySafe.h"
#include "host/app/QtText.h"

namespace kestrova {

SetupContent setupContent(const ViewFacts& facts) {
    SetupContent content;
    content.intro = QStringLiteral(
        "Five steps, once. After that the iMac shows this Mac’s screen whenever both are on and connected.");
    // This one flag ticks both step 3 and step 4, since pairing is done with the viewer running on
    // the iMac. Removing the last pairing unticks both.
    const bool paired = !facts.paired.empty();

    // Only an X11 session can be captured, and there is nothing to grant: no button.
    content.steps.push_back(
        {1,
         QStringLiteral("Allow screen recording"),
         facts.screenRecordingAllowed,
         {facts.screenRecordingAllowed
              ? qtText(Brand::hostApp) + QStringLiteral(" can capture the display it makes for the iMac.")
              : qtText(HostTexts::waylandUnsupported)},
         std::nullopt});

    // Kept in a variable because a known link adds a second note, for example "Connected over
    // Ethernet."
    SetupStep cable{
        2,
        QStringLiteral("Connect the iMac with a cable"),
        facts.status.link.has_value(),
        {QStringLiteral("A Thunderbolt cable between the two Macs is fastest. Ethernet works too, and "
                        "Wi-Fi is the fallback when there’s no cable.")},
        std::nullopt};
    if (facts.status.link) {
        cable.notes.push_back(QStringLiteral("Connected over ") +
                              displaySafe(*facts.status.link, SafeLength::name) + QStringLiteral("."));
    }
    content.steps.push_back(std::move(cable));

    // The label depends on whether files can be shared, but the action is the same either way.
    // Without a viewer archive the button stays visible and is disabled.
    content.steps.push_back(
        {3,
         QStringLiteral("Install ") + qtText(Brand::viewerApp) + QStringLiteral(" on the iMac"),
         paired,
         {qtText(HostTexts::installStepNote)},
         SetupButton{qtText(facts.canShareFiles ? HostTexts::sendViewer : HostTexts::revealViewer), 160,
                     facts.hasViewerArchive, SetupAction::sendViewer}});
    content.steps.push_back(
        {4,
         QStringLiteral("Pair"),
         paired,
         {QStringLiteral("The iMac shows a 6-digit code. Type it when this Mac asks, so only "
                         "iMacs you can see get your screen.")},
         std::nullopt});
    // Done is a constant false here, so this step keeps its number and the guide never shows all
    // five ticked.
    content.steps.push_back({5,
                             QStringLiteral("Arrange the displays"),
                             false,
                             {QStringLiteral("Drag the iMac’s display to where it sits on your desk.")},
                             SetupButton{QStringLiteral("Open Displays settings"), 200,
                                         facts.hasDisplaySettings, SetupAction::openDisplaySettings}});
    return content;
}

} // namespace kestrova

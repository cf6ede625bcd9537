/*
 * Turns a StatusContent into the finished texts and visibilities of one StatusPage. StatusPage::of
 * visits the content's variant: a client state goes on to clientPage, which visits the state's own
 * variant and hands a stop to stoppedPage, while the code and update pages are built in place.
 * They all start from page(), which fills in the common fields. Text from outside passes through
 * name() or said() before it is joined to fixed wording, so new wording must use them too. Nothing
 * is remembered between calls; the same content gives the same page.
 */
#include "viewer/status/StatusPage.h"

#include "core/platform/Brand.h"
#include "viewer/status/DisplaySafe.h"

namespace kestrova {

namespace {

// The length comes from the view, so the bytes need no terminating null. Used for the program's
// own names, which skip displaySafe.
QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// For values that stand inside a title or sentence, such as a host or link name; they get the name
// limit.
QString name(const std::string& host) {
    return displaySafe(host, SafeLength::name);
}

// For whole messages that fill the message line by themselves, under the text limit instead of the
// name limit.
QString said(const std::string& message) {
    return displaySafe(message, SafeLength::text);
}

// Both names are filled during static initialisation, so no static initialiser in another source
// file may build a page: the names could still be empty then.
const QString hostApp = text(Brand::hostApp);
const QString viewerApp = text(Brand::viewerApp);

// Pages on which the user can do something about the network see which links are ready.
StatusPage page(QString title, QString message, bool chips) {
    // Code and detail keep their defaults here, empty and hidden. A page that needs them sets them
    // on the returned value.
    StatusPage shown;
    shown.title = std::move(title);
    shown.message = std::move(message);
    shown.chipsVisible = chips;
    return shown;
}

// A pause is the one reason that hides the chips: the remedy is in the host's menu bar, not in the
// network. The switch has no default, so compilers that check enum switches can point out a reason
// added later.
StatusPage stoppedPage(const ClientState::Stopped& stopped) {
    const QString host = name(stopped.host);
    switch (stopped.reason) {
    case Goodbye::Reason::paused:
        return page(QStringLiteral("Streaming is paused"),
                    QStringLiteral("Turn it back on from ") + text(Brand::name) +
                        QStringLiteral(" in the menu bar on ") + host + QStringLiteral("."),
                    false);
    case Goodbye::Reason::sleeping:
        return page(host + QStringLiteral(" is asleep"),
                    QStringLiteral("The picture comes back when it wakes."), true);
    case Goodbye::Reason::quitting:
        return page(hostApp + QStringLiteral(" was quit on ") + host,
                    QStringLiteral("Open it on that Mac to see its screen here again."), true);
    case Goodbye::Reason::replaced:
        return page(QStringLiteral("Another display took over"),
                    host + QStringLiteral(" is showing its screen on another iMac."), true);
    case Goodbye::Reason::other:
        break;
    }
    // Reached for the reason "other" and for a value that matches no case. The empty message makes
    // the view hide that line.
    return page(host + QStringLiteral(" stopped the picture"), QString(), true);
}

// Only the branch for the visited type is compiled, so each branch may use members the other
// states lack. The static_assert in the last branch makes a newly added state a compile error
// until it gets a page of its own.
StatusPage clientPage(const ClientState& state) {
    return std::visit(
        [](const auto& the) -> StatusPage {
            using Case = std::decay_t<decltype(the)>;
            if constexpr (std::is_same_v<Case, ClientState::Searching>) {
                return page(
                    QStringLiteral("Looking for your Mac"),
                    QStringLiteral("Connect this iMac to your Mac with a Thunderbolt or Ethernet cable, ") +
                        QStringLiteral("and open ") + hostApp + QStringLiteral(" on that Mac."),
                    true);
            } else if constexpr (std::is_same_v<Case, ClientState::Connecting>) {
                // The link may be missing; the message is then empty and its line takes no room,
                // rather than reading "Over ." with no name.
                return page(QStringLiteral("Connecting to ") + name(the.host),
                            the.link ? QStringLiteral("Over ") + name(*the.link) + QStringLiteral(".")
                                     : QString(),
                            true);
            } else if constexpr (std::is_same_v<Case, ClientState::Pairing>) {
                // 0x2026 is the single ellipsis character, not three full stops.
                return page(QStringLiteral("Pairing with ") + name(the.host),
                            QStringLiteral("Getting a code from ") + name(the.host) + QString(QChar(0x2026)),
                            false);
            } else if constexpr (std::is_same_v<Case, ClientState::Paired>) {
                return page(QStringLiteral("Paired with ") + name(the.host),
                            QStringLiteral("Starting the picture") + QString(QChar(0x2026)), false);
            } else if constexpr (std::is_same_v<Case, ClientState::Streaming>) {
                return page(QStringLiteral("Showing ") + name(the.host), QString(), false);
            } else if constexpr (std::is_same_v<Case, ClientState::Stopped>) {
                return stoppedPage(the);
            } else if constexpr (std::is_same_v<Case, ClientState::Lost>) {
                // The loss message itself goes to the log; the page says what to check.
                StatusPage lost = page(QStringLiteral("Lost the connection to ") + name(the.host),
                                       QStringLiteral("Check the cable between the two Macs."), true);
                // This is the only page built here with a visible detail line. The text names no
                // host yet; reconnectingTo gives the wording that does.
                lost.detailVisible = true;
                lost.detail = QStringLiteral("Reconnecting") + QString(QChar(0x2026));
                return lost;
            } else if constexpr (std::is_same_v<Case, ClientState::Refused>) {
                // 0x2019 is the curly apostrophe, so a host called Studio gives "Can’t show
                // Studio’s screen". The refusal's own words become the message.
                return page(QStringLiteral("Can") + QString(QChar(0x2019)) + QStringLiteral("t show ") +
                                name(the.host) + QString(QChar(0x2019)) + QStringLiteral("s screen"),
                            said(the.message), true);
            } else {
                static_assert(std::is_same_v<Case, ClientState::HostTooOld>);
                return page(hostApp + QStringLiteral(" on ") + name(the.host) +
                                QStringLiteral(" needs updating"),
                            QStringLiteral("This iMac has a newer ") + viewerApp + QStringLiteral(". ") +
                                QStringLiteral("Update ") + hostApp +
                                QStringLiteral(" on that Mac and this screen connects by itself."),
                            true);
            }
        },
        state.value);
}

} // namespace

// A ClientState is itself one case of the content, hence the second visit in clientPage. As there,
// the static_assert at the end stops the build when a case is added without a page.
StatusPage StatusPage::of(const StatusContent& content) {
    return std::visit(
        [](const auto& the) -> StatusPage {
            using Case = std::decay_t<decltype(the)>;
            if constexpr (std::is_same_v<Case, ClientState>) {
                return clientPage(the);
            } else if constexpr (std::is_same_v<Case, StatusContent::Code>) {
                StatusPage codePage = page(QStringLiteral("Pair with ") + name(the.host),
                                           QStringLiteral("On ") + name(the.host) +
                                               QStringLiteral(", type this code into the ") + hostApp +
                                               QStringLiteral(" prompt."),
                                           false);
                // Visibility is a field of its own: the view shows the code box by this flag, not
                // by whether the code is empty.
                codePage.codeVisible = true;
                codePage.code = spacedCode(the.code);
                return codePage;
            } else if constexpr (std::is_same_v<Case, StatusContent::UpdateFailed>) {
                return page(QStringLiteral("Couldn") + QString(QChar(0x2019)) + QStringLiteral("t update ") +
                                viewerApp,
                            said(the.reason), true);
            } else {
                static_assert(std::is_same_v<Case, StatusContent::Updating>);
                return page(QStringLiteral("Updating ") + viewerApp,
                            QStringLiteral("This takes a few seconds, then it opens again by itself."),
                            false);
            }
        },
        content.value);
}

QString StatusPage::reconnectingTo(const std::string& host) {
    return QStringLiteral("Reconnecting to ") + name(host) + QString(QChar(0x2026));
}

QString StatusPage::spacedCode(const std::string& code) {
    // The code is ours, derived from the handshake: six ASCII digits. Anything else is shown whole, so a
    // short code is never shown with characters repeated.
    const QString digits = displaySafe(code, SafeLength::name);
    // The length is tested after displaySafe, on the very text that will be shown. "605172"
    // becomes "605 172"; without the test "1234" would read "123 234", and an eight-character code
    // would lose its middle two.
    if (digits.size() != 6) {
        return digits;
    }
    return digits.left(3) + QLatin1Char(' ') + digits.right(3);
}

} // namespace kestrova

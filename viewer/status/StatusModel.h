#pragma once

#include "os/dispatch/Clock.h"
#include "viewer/status/BridgeOffWatch.h"
#include "viewer/status/LinkChips.h"
#include "viewer/status/LocalLinks.h"
#include "viewer/status/StatusPage.h"

#include <QObject>
#include <optional>

namespace kestrova {

// What the status page shows: the page for the latest content, the chips of the latest link probe and the
// error page that stays ("sticky") while the client reconnects. Driven on the main thread by the
// application shell and the page's link timer; `changed` is emitted once per operation that changed
// anything, after the new state is stored.
//
// An error state (stopped, lost, refused, host too old) becomes sticky. While one is, searching and
// connecting leave the page alone except for the detail line, which says whom the client reconnects to
// (visible only on the lost page); after a pause they change nothing at all. Pairing, paired and
// streaming, and the pairing code page (through clearSticky), end it.
class StatusModel final : public QObject {
    Q_OBJECT

public:
    // Starts on the searching page with its links probed once. `links` and `clock` outlive the model.
    StatusModel(const LocalLinks& links, const Clock& clock, QObject* parent = nullptr);

    void apply(const ClientState& state);
    void show(const StatusContent& content);
    void clearSticky() { sticky_.reset(); }

    // Probes the links again, when the page shows its chips.
    void refreshLinks();

    const StatusPage& page() const { return page_; }
    const LinkChips& links() const { return links_; }
    const std::optional<ClientState>& sticky() const { return sticky_; }
    std::optional<double> bridgeOffSince() const { return bridgeOff_.since(); }

signals:
    void changed();

private:
    void showWithoutSignal(const StatusContent& content);
    bool probeLinks();

    const LocalLinks& localLinks_;
    const Clock& clock_;
    StatusPage page_;
    LinkChips links_;
    std::optional<ClientState> sticky_;
    BridgeOffWatch bridgeOff_;
};

} // namespace kestrova

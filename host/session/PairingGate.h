#pragma once

#include "core/messages/PairingResult.h"
#include "core/pairing/PairingStore.h"
#include "host/session/LineThrottle.h"
#include "host/session/ServerPeer.h"
#include "os/computername/ComputerName.h"
#include "os/dispatch/Clock.h"
#include "os/dispatch/Queue.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// Pairs viewers the host does not know yet, one at a time: commits to a nonce, reveals it for the viewer's,
// turns both into the code the user compares, and records the user's answer. A viewer the user declined
// is refused for a while without asking again, and so is every viewer at its source address: a key costs
// nothing to change, an address does. The same holds for a pairing that broke the protocol. Nobody holds
// or floods the host's screen: a pairing ends when the user has not answered within a limit, and only a
// few questions a minute are put to the user, from whatever addresses. A viewer whose pairing was cut off
// (its network, or the limit) may ask again at once, while the minute's questions last.
//
// A pairing puts no question before the viewer's nonce, so until then it must hold nothing: it ends when
// the nonce has not come within a few seconds, and it gives way to the next viewer that asks once its
// pairBegin has gone, as a viewer sends its nonce within a round trip of it. However many addresses take
// turns at the one pairing, a viewer that asks is asked. A pairing that ends without the nonce (whoever
// ends it) counts against its address, and so does a question the viewer takes back within a few seconds:
// the first costs nothing, so a viewer cut off once pairs again at once, but an address that keeps taking
// the one pairing and letting it lapse is refused for a while, longer each time, and the other viewers pair
// in between.
//
// Owned by the server and run on its queue; it answers through return values. Made with make(), as
// delayed work holds it weakly.
class PairingGate final : public std::enable_shared_from_this<PairingGate> {
public:
    using PeerPtr = std::shared_ptr<ServerPeer>;

    // The question put to the user when a viewer pairs.
    struct Request {
        int id = 0;
        std::string viewerName;
        std::string code; // six digits, as the viewer shows it

        bool operator==(const Request&) const = default;
    };

    // Seconds a viewer declined by the user is refused without asking.
    static constexpr double declineBarSeconds = 120.0;
    // Seconds a pairing may wait for the user's answer, from its beginning.
    static constexpr double answerLimitSeconds = 60.0;
    // Questions put to the user within any minute, at the most.
    static constexpr std::size_t requestsPerMinute = 3;
    // Seconds a viewer just sent an update gets to restart with it before it is asked to pair.
    static constexpr double delayAfterUpdate = 10.0;
    // Seconds a pairing may wait for the viewer's nonce, from its beginning (the server's keep-alive ends
    // it at its next beat after).
    static constexpr double nonceLimitSeconds = 5.0;
    // A question the viewer takes back sooner than this after it was put counts as a pairing that ended
    // without the nonce: nobody could have answered it.
    static constexpr double withdrawnQuestionSeconds = 5.0;
    // Seconds an address is refused after its second pairing that ended without the nonce, doubled with
    // each further one; its count is forgotten this long after its last.
    static constexpr double cutOffBarSeconds = 30.0;
    static constexpr double cutOffMemorySeconds = 600.0;
    // Addresses whose cut-off pairings are counted at once; the one cut off longest ago makes room.
    static constexpr std::size_t cutOffSourcesKept = 1024;
    // Seconds between two lines about pairings begun from one address.
    static constexpr double pairingLineSeconds = 10.0;

    struct Environment {
        std::shared_ptr<PairingStore> store;
        std::shared_ptr<ComputerName> computerName;
        Clock* clock = nullptr;
        Crypto* crypto = nullptr;
    };

    static std::shared_ptr<PairingGate> make(Queue& queue, Environment environment);

    PairingGate(const PairingGate&) = delete;
    PairingGate& operator=(const PairingGate&) = delete;

    // Starts pairing a secured connection (its stage becomes pairing), or refuses it: declined a moment
    // ago, another viewer's question is up, the user was asked too often in the last minute, or its
    // address keeps letting pairings end without the nonce. A pairing still waiting for its nonce after its
    // pairBegin has gone ends (its owner's close handler releases it) and this one begins.
    void begin(PeerPtr peer);
    // The same once delayAfterUpdate has passed and the network has taken the update (updateGone), if the
    // connection is then still open and secured.
    void beginAfterUpdate(PeerPtr peer);
    void updateGone(PeerPtr peer);
    // The viewer's nonce: reveals the host's and makes the question for the user.
    Request nonceArrived(const std::vector<std::uint8_t>& payload, ServerPeer& peer);

    // The connection pairing, once it has waited longer than answerLimitSeconds; its owner closes it.
    PeerPtr overdue(double now) const;
    // The connection pairing, once it has waited longer than nonceLimitSeconds for the viewer's nonce; its
    // owner closes it.
    PeerPtr withoutNonce(double now) const;

    // The open connection waiting for the answer with this id, no longer waiting; null for a late or
    // unknown answer.
    PeerPtr take(int id);
    // The user's answer for a connection taken: remembered and told to the viewer (a refused one is
    // closed once told).
    void accept(ServerPeer& peer);
    void decline(ServerPeer& peer);
    // A connection closed: its request id if it was the one pairing, which then no longer is. One that
    // broke the protocol is barred as a declined one is; one that ended before its nonce is counted
    // against its address.
    std::optional<int> release(const PeerPtr& peer, bool brokeProtocol);

private:
    PairingGate(Queue& queue, Environment environment);

    // Begins pairing a connection sent an update once the delay is over and the update has gone.
    void beginWhenDue(PeerPtr peer);
    void refuse(ServerPeer& peer, PairingResult::Outcome outcome, const std::string& message);
    void bar(const ServerPeer& peer, double time);
    void countCutOff(const ServerPeer& peer, double time);
    // Seconds until an address whose pairings keep lapsing may ask again; 0 when it may.
    double cutOffWait(const ServerPeer& peer, double time) const;
    void forgetExpired(double time);
    // Seconds until the user may be asked again; 0 when the minute's questions are not used up.
    double requestWait(double time);
    static std::string waitText(double seconds);
    std::string computerName() const;

    Queue& queue_;
    Environment env_;
    PeerPtr pairing_;
    int nextPairingID_ = 1;
    // Viewer identity key → when the user declined it.
    std::map<Handshake::PublicKey, double> declined_;
    // Source group → when a viewer there was declined or broke the protocol while pairing.
    std::map<std::string, double> declinedSources_;
    double pairingSince_ = 0;
    // When the question of the connection pairing was put.
    double askedSince_ = 0;
    // When each question of the last minute was put to the user, oldest first.
    std::deque<double> requests_;
    // Source group → how many of its pairings ended without the nonce, and when the last one did.
    struct CutOffs {
        int count = 0;
        double last = 0;
    };
    std::map<std::string, CutOffs> cutOffSources_;
    LineThrottle pairingLines_{pairingLineSeconds};
};

} // namespace kestrova

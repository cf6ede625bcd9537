/*
 * Finds a host, or takes a fixed one, connects to it, watches that it stays alive and tries again
 * after a loss. discover() leads through choose() to connect(), whose channel callbacks pass
 * messages to handleMain() or end in lost(); that tears down with disconnect() and schedules the
 * next discover(). A second browser can move a session to a faster link, and abandonSwitch() goes
 * back if another key turns up there. Callbacks hold weak pointers and check that their browser or
 * channel is still the current one, so late calls from a replaced one do nothing.
 */
#include "viewer/client/VessaClient.h"

#include "core/channel/LinkName.h"
#include "core/messages/Heartbeat.h"
#include "core/messages/MessageHeader.h"
#include "core/platform/Log.h"
#include "core/platform/ProgrammingError.h"
#include "viewer/client/ClientTexts.h"
#include "viewer/client/LinkRank.h"

#include <algorithm>

namespace kestrova {

std::shared_ptr<VessaClient> VessaClient::make(Queue& queue, ClientOptions options, Hello hello,
                                               std::shared_ptr<PairingStore> store, Environment environment) {
    // Checked before construction because the constructor already reads the clock.
    if (!store || !environment.clock || !environment.crypto || !environment.parallel ||
        !environment.makeConnection || !environment.makeBrowser || !environment.interfaces ||
        !environment.giveBackMemory) {
        programmingError("VessaClient made without its store or environment");
    }
    // The client has to be owned by a shared_ptr: its callbacks rely on weak_from_this(), which
    // would otherwise give an empty pointer and turn them into no-ops.
    return std::shared_ptr<VessaClient>(new VessaClient(queue, std::move(options), std::move(hello),
                                                        std::move(store), std::move(environment)));
}

// statSince_ reads the clock through env_, as the parameter has been moved from by then; env_
// therefore has to be declared before statSince_ in the class.
VessaClient::VessaClient(Queue& queue, ClientOptions options, Hello hello,
                         std::shared_ptr<PairingStore> store, Environment environment)
    : queue_(queue), options_(std::move(options)), hello_(std::move(hello)), store_(std::move(store)),
      env_(std::move(environment)), statSince_(env_.clock->now()) {}

VessaClient::~VessaClient() {
    heartbeatTimer_.cancel();
    retry_.cancel();
    connectTimeout_.cancel();
    handshakeTimeout_.cancel();
    for (const auto& browser : {browser_, fasterLinkBrowser_}) {
        if (browser) {
            browser->cancel();
        }
    }
}

void VessaClient::start() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->discover();
        }
    });
    // A repeated start() replaces the timer, so two heartbeats never run side by side.
    heartbeatTimer_.cancel();
    heartbeatTimer_ = queue_.repeating(Heartbeat::interval, Heartbeat::interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->heartbeat();
        }
    });
}

// MARK: Discovery

void VessaClient::discover() {
    // A retry still waiting would start a second discovery on top of this one.
    retry_.cancel();
    // A fixed host skips browsing altogether, and watchForFasterLink() leaves it on its link too.
    if (options_.host) {
        connect(Endpoint{*options_.host, options_.port}, std::nullopt, *options_.host, noRank);
        return;
    }
    progress(ClientTexts::lookingFor());
    report(ClientState::searching());
    dropLater(std::exchange(browser_, nullptr));
    auto browser = env_.makeBrowser(std::string(Vessa::serviceType), MessageChannel::tcpParameters());
    const std::weak_ptr<VessaClient> weak = weak_from_this();
    const std::weak_ptr<ServiceBrowser> weakBrowser = browser;
    browser->onResults = [weak, weakBrowser](const std::vector<BrowseResult>& results) {
        auto self = weak.lock();
        // Compares with the browser that made the call, so results from one already replaced are
        // ignored. browser_ is tested first because two empty pointers would compare equal.
        if (self && self->browser_ && self->browser_ == weakBrowser.lock()) {
            self->choose(results);
        }
    };
    browser->onFailure = [weak, weakBrowser](const std::string& error) {
        auto self = weak.lock();
        if (!self || !self->browser_ || self->browser_ != weakBrowser.lock()) {
            return;
        }
        self->browser_->cancel();
        // This runs inside the browser's own callback, so the last reference must not go here;
        // dropLater() keeps it until a later turn of the queue.
        self->dropLater(std::exchange(self->browser_, nullptr));
        self->scheduleRetry(ClientTexts::discoveryFailed(error), shortRetry);
    };
    browser_ = browser;
    browser->start(queue_);
}

void VessaClient::choose(const std::vector<BrowseResult>& results) {
    // Results that arrive after a choice was made must not open a second connection.
    if (main_ || !browser_) {
        return;
    }
    const std::optional<std::size_t> index = LinkRank::fastest(results);
    // Only an empty list gives no index; the browser then stays on and waits for further results.
    if (!index) {
        return;
    }
    const BrowseResult& result = results[*index];
    const LinkRank::Choice choice = LinkRank::best(result);
    const auto* service = std::get_if<ServiceInstance>(&result.endpoint);
    const std::string name = service ? service->name : "host";
    browser_->cancel();
    dropLater(std::exchange(browser_, nullptr));
    // considerFasterLink() looks for this name on other links. It stays empty for an endpoint that
    // is not a service, where "host" is only a name to show.
    serviceName_ = service ? service->name : std::string();
    connect(result.endpoint, choice.interface, name, choice.rank);
}

// MARK: Connecting

void VessaClient::connect(const NetworkTarget& target, const std::optional<NetworkInterface>& interface,
                          const std::string& name, int rank) {
    // Replaces any open connection with one to `target`. The fields set here describe the new link
    // and start its liveness clock at the present moment, so silence on the previous connection
    // does not count against this one.
    progress(interface ? ClientTexts::connectingOver(name, linkName(*interface))
                       : ClientTexts::connecting(name));
    report(ClientState::connecting(name, interface ? std::optional(linkName(*interface)) : std::nullopt));
    hostName_ = name;
    interface_ = interface;
    linkRank_ = rank;
    hostSendsHeartbeat_ = false;
    lastHeardFromHost_ = now();
    // A connection still open here would be dropped unclosed.
    for (auto* channel : {&main_, &cursor_}) {
        // The member is emptied before close(), so a close callback from the old channel no longer
        // finds it to be the main one.
        if (const auto previous = std::exchange(*channel, nullptr)) {
            previous->close();
        }
    }

    const std::optional<std::string> interfaceName =
        interface ? std::optional(interface->name) : std::nullopt;
    auto connection = env_.makeConnection(target, MessageChannel::tcpParameters(interfaceName));
    auto channel = MessageChannel::make(connection, *env_.clock, *env_.crypto);
    main_ = channel;
    mainConnection_ = connection;
    // Kept so that a switch to a faster link can find its way back to this target.
    mainTarget_ = target;

    const std::weak_ptr<VessaClient> weak = weak_from_this();
    // The channel holds these callbacks; a strong pointer to it inside them would be a cycle that
    // keeps it alive for ever.
    const std::weak_ptr<MessageChannel> weakChannel = channel;
    channel->onMessage = [weak, weakChannel](MessageType type, std::vector<std::uint8_t> payload) {
        auto self = weak.lock();
        // Held for the whole callback, since handling the message may end in lost(), which drops
        // the client's own reference.
        auto held = weakChannel.lock();
        if (!self || !self->isMain(held)) {
            return;
        }
        // Any message counts as life, including one that then fails to parse.
        self->lastHeardFromHost_ = self->now();
        if (type == MessageType::ping) {
            // From the first ping on, heartbeat() may treat this host's silence as a loss, even
            // once it is trusted.
            self->hostSendsHeartbeat_ = true;
        }
        // An exception from the handler ends this connection only; the client reports bad data and
        // retries.
        try {
            self->handleMain(type, payload, held);
        } catch (const std::exception& error) {
            self->lost(ClientTexts::badData(error.what()), shortRetry, std::nullopt);
        }
    };
    channel->onClose = [weak, weakChannel](const MessageChannel::Error& error) {
        auto self = weak.lock();
        if (!self || !self->isMain(weakChannel.lock())) {
            return;
        }
        self->lost(error ? ClientTexts::connectionLost(describe(error)) : ClientTexts::hostClosed, shortRetry,
                   std::nullopt);
    };
    // Started after the callbacks are in place, so the channel cannot deliver anything before they
    // are there to take it.
    channel->start(queue_, [weak, weakChannel, name] {
        auto self = weak.lock();
        auto held = weakChannel.lock();
        if (!self || !self->isMain(held)) {
            return;
        }
        self->connectTimeout_.cancel();
        self->beginHandshake(held, name);
    });
    connectTimeout_.cancel();
    connectTimeout_ = queue_.asyncAfter(connectTimeoutSeconds, [weak, weakChannel, name] {
        auto self = weak.lock();
        // Does nothing if the channel was replaced or a configuration has already come, so a late
        // timer cannot end a working session.
        if (self && self->isMain(weakChannel.lock()) && !self->config_) {
            self->lost(ClientTexts::timedOut(name), shortRetry, std::nullopt);
        }
    });
}

// Runs at each heartbeat interval but does nothing until the handshake has given a session. Then
// it checks for silence, sends the viewer's own ping, reports statistics and hands back memory
// after a flood.
void VessaClient::heartbeat() {
    if (!main_ || !session_) {
        return;
    }
    // A host not yet trusted is held to the liveness limit whether or not it pinged: one that only
    // completes the handshake must not keep the viewer for ever. Silence while the viewer holds its own
    // reading is not the host's.
    const bool watched = hostSendsHeartbeat_ || !hostTrusted_;
    // Bytes still coming are life as much as a whole message: an update over a slow link takes longer
    // than the limit, and the host's pings wait behind it.
    const double heard = std::max(lastHeardFromHost_, main_->lastArrival().value_or(lastHeardFromHost_));
    // Silence runs from the later of the two times: with a message at 100 and bytes at 108, a
    // check at 110 counts 2, not 10. Silence of exactly the limit still passes.
    if (watched && !readingHeld_ && now() - heard > Heartbeat::viewerTimeout) {
        lost(ClientTexts::hostStoppedResponding, shortRetry, std::nullopt);
        // lost() has emptied main_, so the ping below must not be reached.
        return;
    }
    main_->send(makeMessage(MessageType::ping, {}));
    reportStatistics();
    // A flood is over once reading has gone a whole interval without a hold: what it grew is handed back.
    if (heldSinceGiveBack_ && !readingHeld_ && now() - lastHeld_ >= Heartbeat::interval) {
        // Cleared so that memory is handed back once per flood and not on each later heartbeat.
        heldSinceGiveBack_ = false;
        emptyPools();
        env_.giveBackMemory();
    }
}

// MARK: Losing and retrying

void VessaClient::lost(const std::string& message, double retryAfter, std::optional<ClientState> state) {
    // Ends the connection and schedules the next attempt. The delegate hears clientDisconnected
    // first and then one state: the given one if there is any, else the host's goodbye, else the
    // loss with its message. disconnect() leaves hostName_ and goodbye_ alone, which is why they
    // can still be read after it.
    stopFasterLinkBrowser();
    // A lost connection also ends a switch under way: the retry begins with a new discovery and
    // has no earlier key to match.
    switch_.reset();
    disconnect(message);
    if (state) {
        goodbye_.reset();
        report(*state);
    } else if (goodbye_) {
        report(ClientState::stopped(hostName_, *goodbye_));
    } else {
        report(ClientState::lost(hostName_, message));
    }
    scheduleRetry(message, retryAfter);
}

void VessaClient::scheduleRetry(const std::string& message, double after) {
    progress(ClientTexts::retrying(message));
    // Only the latest retry stays pending.
    retry_.cancel();
    retry_ = queue_.asyncAfter(after, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->discover();
        }
    });
}

void VessaClient::stop() {
    // Let go before disconnect(), so that a deliberate stop is not reported to it as a
    // disconnection.
    delegate_.reset();
    heartbeatTimer_.cancel();
    retry_.cancel();
    for (auto* browser : {&browser_, &fasterLinkBrowser_}) {
        if (*browser) {
            (*browser)->cancel();
            browser->reset();
        }
    }
    switch_.reset();
    disconnect("quitting");
}

// Clears what belongs to one connection, without reporting a state or scheduling a retry; that is
// left to the caller. The host name, target, interface and rank stay, but the host key goes, so a
// caller that needs the key has to copy it first.
void VessaClient::disconnect(const std::string& reason) {
    connectTimeout_.cancel();
    handshakeTimeout_.cancel();
    config_.reset();
    undrawn_.clear();
    undrawnBytes_ = 0;
    // Left true, this would switch off the silence check in heartbeat() for the next connection.
    readingHeld_ = false;
    // Both members are emptied before either channel is closed, so callbacks set off by close()
    // see no current connection and cannot start a second teardown.
    const std::shared_ptr<MessageChannel> mainChannel = std::exchange(main_, nullptr);
    const std::shared_ptr<MessageChannel> cursorChannel = std::exchange(cursor_, nullptr);
    mainConnection_.reset();
    colourProfileSent_ = false;
    ephemeral_.reset();
    session_.reset();
    hostKey_.clear();
    hostTrusted_ = false;
    hostCommitment_.reset();
    viewerNonce_.reset();
    pairingCodeShown_ = false;
    for (const auto& channel : {mainChannel, cursorChannel}) {
        if (channel) {
            channel->close();
        }
    }
    // Told only after the fields are cleared, so a delegate that calls back finds the client
    // already disconnected.
    if (auto target = delegate()) {
        target->clientDisconnected(reason);
    }
    // Whatever the connection grew (messages, decoded frames the renderer just gave back) is free now.
    heldSinceGiveBack_ = false;
    emptyPools();
    env_.giveBackMemory();
}

// MARK: Faster links

void VessaClient::watchForFasterLink() {
    // Rank 0 is the lowest there is, so at 0 no link could be faster; from 1 upwards a browser is
    // worth running, and one is enough.
    if (options_.host || linkRank_ < 1 || fasterLinkBrowser_) {
        return;
    }
    auto browser = env_.makeBrowser(std::string(Vessa::serviceType), MessageChannel::tcpParameters());
    const std::weak_ptr<VessaClient> weak = weak_from_this();
    const std::weak_ptr<ServiceBrowser> weakBrowser = browser;
    browser->onResults = [weak, weakBrowser](const std::vector<BrowseResult>& results) {
        auto self = weak.lock();
        if (self && self->fasterLinkBrowser_ && self->fasterLinkBrowser_ == weakBrowser.lock()) {
            self->considerFasterLink(results);
        }
    };
    fasterLinkBrowser_ = browser;
    browser->start(queue_);
}

void VessaClient::considerFasterLink(const std::vector<BrowseResult>& results) {
    if (!main_ || !config_) {
        return;
    }
    for (const BrowseResult& result : results) {
        const auto* service = std::get_if<ServiceInstance>(&result.endpoint);
        // Results without interfaces are skipped here, which is what allows `choice.interface` to
        // be dereferenced below.
        if (!service || service->name != serviceName_ || result.interfaces.empty()) {
            continue;
        }
        const LinkRank::Choice choice = LinkRank::best(result);
        // Only a strictly lower rank qualifies: from Wi-Fi at 3, wired Ethernet at 1 does and
        // another Wi-Fi link does not. Links that led to another machine before stay excluded.
        if (strangerLinks_.contains({service->name, choice.interface->name}) || choice.rank >= linkRank_) {
            continue;
        }
        Log::line(ClientTexts::fasterLink(Log::peerText(hostName_), choice.interface->name));
        stopFasterLinkBrowser();
        // Taken before the two calls below: disconnect() clears hostKey_, and connect() overwrites
        // the target, interface and rank needed for the way back.
        PendingSwitch pending{mainTarget_, interface_, linkRank_, hostKey_, choice.interface->name};
        const std::string name = hostName_;
        disconnect("faster link");
        connect(result.endpoint, choice.interface, name, choice.rank);
        switch_ = std::move(pending);
        return;
    }
}

// A switch whose new connection shows another key than the host it left goes back over the old link and
// never tries that link again: the same name on another link is not proof of the same machine.
bool VessaClient::abandonSwitch(const Handshake::Offer& offer) {
    // Without a switch under way there is nothing to compare, and the handshake goes on. A result
    // of true means that the connection this offer came on is already closed and replaced, so the
    // offer must not be used further.
    if (!switch_) {
        return false;
    }
    PendingSwitch pending = std::move(*switch_);
    // Cleared before connecting again, so the connection back over the old link is not itself
    // judged as a switch.
    switch_.reset();
    if (std::ranges::equal(pending.expectedKey, offer.staticKey)) {
        return false;
    }
    Log::line(ClientTexts::strangerOnFasterLink(Log::peerText(serviceName_), pending.interfaceName));
    // Kept as a pair of service and interface: the same service may still be tried over a
    // different interface.
    strangerLinks_.insert({serviceName_, pending.interfaceName});
    const std::string name = hostName_;
    disconnect("another host on the faster link");
    connect(pending.previousTarget, pending.previousInterface, name, pending.previousRank);
    return true;
}

// Prefers the interface chosen while browsing. A fixed host has none, so the connection is asked
// which one it uses; until it can tell, the link is unknown.
std::optional<std::string> VessaClient::link() const {
    if (interface_) {
        return linkName(*interface_);
    }
    if (mainConnection_) {
        if (const auto name = mainConnection_->interfaceName()) {
            return linkName(*name, *env_.interfaces);
        }
    }
    return std::nullopt;
}

// MARK: Helpers

void VessaClient::report(const ClientState& state) {
    if (auto target = delegate()) {
        target->clientState(state);
    }
}

void VessaClient::progress(const std::string& text) {
    std::string line = text;
    // The log and the delegate get a single line: "Timed out connecting to Studio" and "Retrying…"
    // end up separated by a space.
    std::ranges::replace(line, '\n', ' ');
    line = Log::peerText(line);
    Log::line(line);
    if (auto target = delegate()) {
        target->clientLog(line);
    }
}

// A browser may be the one whose callback is running: it is released after that callback.
void VessaClient::dropLater(std::shared_ptr<ServiceBrowser> browser) {
    if (browser) {
        browser->cancel();
        // The task body is empty on purpose: its capture holds the browser until the queue has run
        // and destroyed the task.
        queue_.async([dropped = std::move(browser)] {});
    }
}

void VessaClient::stopFasterLinkBrowser() {
    // Emptying the member makes late results fail the identity check at once and lets
    // watchForFasterLink() start a new browser later.
    dropLater(std::exchange(fasterLinkBrowser_, nullptr));
}

// The start time and the counters are reset together; otherwise counts from one period would be
// set against the length of another.
void VessaClient::restartStatistics() {
    statSince_ = now();
    statFrames_ = 0;
    statBytes_ = 0;
    statDecode_ = 0;
    if (main_) {
        main_->takeOpenTime();
    }
}

} // namespace kestrova

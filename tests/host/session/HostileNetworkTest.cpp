/*
 * Runs a VessaServer against peers that oversize messages, stop reading, flood it with connections
 * or break off pairings and updates, and checks what it holds, closes, logs and still serves. The
 * HostileNetwork fixture turns the server's callbacks into strings in `events`. A test waits for
 * such a string, a captured log line or a connection count before its next step, because the
 * server works concurrently with the test. Server calls from the tests go through core.sync, and
 * time limits are crossed with clock.advance. HostileUpdates adds an update for the server to
 * offer and a peer that stalls its transfer.
 */
#include "core/messages/ColourProfileMessage.h"
#include "host/session/VessaServer.h"
#include "tests/host/session/LoopbackServer.h"
#include "tests/host/session/SourcedViewer.h"
#include "tests/support/LogCapture.h"

#include <chrono>
#include <mutex>
#include <poll.h>
#include <thread>

#include <gtest/gtest.h>

// The server over real loopback sockets, met by peers that do what a conforming viewer never does. Each
// peer binds its own 127.0.0.x address, so one machine plays several sources. Durations are the server's
// virtual clock, which the test moves; waits are bounded polls.

namespace kestrova {
namespace {

using test::endsSoon;
using test::SourcedViewer;

constexpr std::size_t mebibyte = 1024 * 1024;

// Fixes one bound for the waits made here. The result has to reach an EXPECT or ASSERT, directly
// or through logged(), or a wait that ran out would go unnoticed.
bool waitUntil(const std::function<bool()>& done) {
    return test::waitUntil(done, std::chrono::seconds(30));
}

// Tells whether the peer has ended the stream, without blocking: poll gets a timeout of 0, and a
// socket with nothing to report counts as open. Only a recv that returns 0 gives true, so bytes
// still waiting to be read make it false.
bool isClosed(int fd) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 0) != 1) {
        return false;
    }
    std::uint8_t byte = 0;
    // MSG_PEEK leaves the byte in the socket, so asking again and again in a polled condition
    // consumes nothing.
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Changes only the name and features of the desk hello. The name ends up in events and log lines,
// so a distinct one keeps rounds apart. With `goodbye` among the default features, a test can tell
// a viewer that was replaced or paused from one that was dropped.
Hello helloNamed(const std::string& name,
                 ViewerFeatures features = {ViewerFeatures::secure, ViewerFeatures::goodbye}) {
    Hello hello = test::ViewerOpening::deskHello();
    hello.name = name;
    hello.features = features;
    return hello;
}

// A well-formed profile of exactly `size` bytes: what decodes is the signature at offset 36.
std::vector<std::uint8_t> profileOfSize(std::size_t size) {
    // `size` must be at least 40, because bytes 36 to 39 are written without a check; the rest
    // stays zero.
    std::vector<std::uint8_t> icc(size, 0);
    icc[36] = 'a';
    icc[37] = 'c';
    icc[38] = 's';
    icc[39] = 'p';
    return icc;
}

// `events` and `log` gather everything since the test began and are searched by exact text.
// `requests` is shared between the server's callback and the test body, so both take `lock` around
// it.
class HostileNetwork : public test::LoopbackServerTest {
protected:
    // The callbacks are set inside the function handed to startServer. Each adds one string made
    // of a word and its value, such as "ack 7" or "profile 4194304", and the tests must spell
    // these exactly.
    void SetUp() override {
        startServer([this](VessaServer& made) {
            made.onHello = [this](const Hello& hello) { events.add("hello " + hello.name); };
            made.onColourProfile = [this](const std::vector<std::uint8_t>& icc) {
                events.add("profile " + std::to_string(icc.size()));
            };
            made.onAck = [this](std::uint32_t id) { events.add("ack " + std::to_string(id)); };
            made.onPairingRequest = [this](const VessaServer::PairingRequest& request) {
                // The request is stored before its event is added, so a test that has waited for
                // "request <name>" finds its id in `requests`.
                std::lock_guard guard(lock);
                requests.push_back(request);
                events.add("request " + request.viewerName);
            };
            made.onPairingCancelled = [this](int id) { events.add("cancelled " + std::to_string(id)); };
            // An absent text is recorded as "notice cleared".
            made.onNotice = [this](const std::optional<std::string>& text) {
                events.add("notice " + text.value_or("cleared"));
            };
        });
    }

    // Read on the core queue, where the tests make all their calls to the server; sync returns
    // once the block has filled in `value`.
    std::uint32_t token() {
        std::uint32_t value = 0;
        core.sync([&] { value = server->token(); });
        return value;
    }

    // Searches the whole history, so an event from an earlier round satisfies it too. To wait for
    // a repeat, count occurrences instead.
    bool waitForEvent(const std::string& event) {
        return events.waitFor([&event](const std::vector<std::string>& all) {
            return std::find(all.begin(), all.end(), event) != all.end();
        });
    }

    // A snapshot without waiting: it means something only after a wait has shown that the step in
    // question is over.
    std::size_t countOf(const std::string& event) {
        const auto all = events.all();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }

    // Waits because the line may be logged after the close or event the test has just seen. The
    // whole line must match, including the address.
    bool logged(const std::string& line) {
        return waitUntil([&] {
            const auto lines = log.lines();
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    // A viewer the host knows, from `source`, streaming once this returns.
    std::unique_ptr<SourcedViewer> streamingViewer(const std::string& source, const std::string& name) {
        auto viewer = std::make_unique<SourcedViewer>(source, boundPort);
        // The key has to be in the store before the viewer opens: a viewer with an unknown key is
        // led into pairing instead of streaming.
        core.sync([&] { store->add(viewer->publicKey(), name); });
        viewer->open(true, helloNamed(name));
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value. The caller gets the viewer even if the wait failed.
        EXPECT_TRUE(waitForEvent("hello " + name)) << name;
        return viewer;
    }

    test::LogCapture log;
    test::Events events;
    std::mutex lock;
    std::vector<VessaServer::PairingRequest> requests;
};

// MARK: What a trusted viewer may send

TEST_F(HostileNetwork, ATrustedViewerThatSendsMoreThanAViewerSendsIsClosedWhileOthersAreServed) {
    struct Case {
        std::string what;
        std::vector<std::uint8_t> message;
        std::string kept; // the host's event for a message it took; empty when the connection must end
        std::string line; // the reason logged when it ends
    };
    // The sizes sit on both sides of the limits. 4 * 1048576 = 4194304 bytes of profile are kept
    // and reported with that number, while one byte more ends the connection. For an unknown type
    // the byte too many is 65537, one over 64 KiB. The acknowledgement's id, 0x5A5A5A5A, shows up
    // as "ack 1515870810".
    const std::vector<Case> cases = {
        {"a profile of 4 MiB", ColourProfileMessage::message(profileOfSize(4 * mebibyte)), "profile 4194304",
         ""},
        // Its id is the filler's first four bytes.
        {"an acknowledgement padded to 64 KiB",
         test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::ack), 65536),
         "ack " + std::to_string(0x5A5A5A5AU), ""},
        {"statistics of 5 MiB",
         test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::viewerStats), 5 * mebibyte), "",
         "Dropping a viewer connection: message too large (viewerStats from 127.0.0.1)"},
        {"a profile one byte over 4 MiB",
         test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::colourProfile), 4 * mebibyte + 1), "",
         "Dropping a viewer connection: message too large (colourProfile from 127.0.0.1)"},
        {"an unknown type one byte over 64 KiB", test::messageOfTypeByte(200, 65537), "",
         "Dropping a viewer connection: message too large (200 from 127.0.0.1)"},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A new name each round, so that a hello left in the history by an earlier round can't
        // satisfy this round's wait.
        const std::string name = "Desk " + std::to_string(++round);
        auto viewer = streamingViewer("127.0.0.1", name);
        viewer->sendMessages(c.message);
        if (!c.kept.empty()) {
            EXPECT_TRUE(waitForEvent(c.kept)) << c.what;
            // Still the viewer the picture goes to: the next one replaces it with a goodbye.
            auto next = streamingViewer("127.0.0.1", name + " next");
            EXPECT_TRUE(viewer->waitFor("goodbye")) << c.what;
        } else {
            // The close is awaited before the goodbyes are counted, so the count of zero is final:
            // a viewer dropped for its message gets no goodbye.
            EXPECT_TRUE(viewer->waitForClose()) << c.what;
            EXPECT_EQ(viewer->count("goodbye"), 0U) << c.what;
            EXPECT_TRUE(logged(c.line)) << c.what;
            // The host goes on serving: another viewer streams.
            auto other = streamingViewer("127.0.0.3", name + " other");
        }
    }
}

TEST_F(HostileNetwork, AViewerThatStopsReadingIsDroppedAndTheHostHoldsAFewPicturesForItAtMost) {
    // Desk's 1920 x 1080 pictures, unread, while it keeps acknowledging: either the host goes on sending
    // until the limit, or it stops once the socket takes no more and the network then takes nothing.
    const std::size_t picture = std::size_t{30} * 17 * (Vessa::tileBytes + 8);
    // The ceiling for queuedBytes(): a fixed base plus picturesQueued whole pictures.
    const std::size_t limit = VessaServer::backlogBaseBytes + VessaServer::picturesQueued * picture;
    const auto frame = makeMessage(MessageType::frame, std::vector<std::uint8_t>(picture, 0x3C));
    for (const bool untilTheLimit : {true, false}) {
        SCOPED_TRACE(untilTheLimit ? "until the limit" : "until the socket is full");
        // Both rounds end in the same log line apart from the name, so the second needs its own
        // name or the first round's line would satisfy its check.
        const std::string name = untilTheLimit ? "Desk" : "Desk 2";
        auto viewer = streamingViewer("127.0.0.4", name);
        viewer->stopReading();
        std::size_t mostQueued = 0;
        // Ends when the server has dropped the viewer, or after 100 pictures, which are 100 * 0.2
        // = 20 virtual seconds. The second variant usually leaves earlier, through the break.
        for (int i = 0; i < 100 && connections() > 0; ++i) {
            std::size_t queued = 0;
            core.sync([&] { queued = server->queuedBytes(); });
            // The socket takes no more once a send is still waiting a moment later.
            if (!untilTheLimit && queued > 0) {
                // A real sleep, because the kernel moves socket data in real time whatever the
                // virtual clock says. A queue that is empty on the second look was only a send on
                // its way.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                core.sync([&] { queued = server->queuedBytes(); });
                if (queued > 0) {
                    break;
                }
            }
            // The queue is measured in the same block as the send, to catch its size right after
            // the picture went in.
            core.sync([&] {
                server->sendToStream(frame);
                mostQueued = std::max(mostQueued, server->queuedBytes());
            });
            // The id is little-endian, so these four bytes acknowledge picture 1 each time. Such
            // traffic must not pass for reading.
            viewer->sendMessages(makeMessage(MessageType::ack, std::vector<std::uint8_t>{1, 0, 0, 0}));
            clock.advance(0.2);
        }
        // Without this the ceiling below would hold trivially for a run in which nothing was ever
        // queued.
        ASSERT_GT(mostQueued, 0U);
        EXPECT_LE(mostQueued, limit);
        // Goes past the patience for a stalled reader plus the time this frame would take on the
        // slowest link allowed for, with a second to spare. If the limit has already ended the
        // connection, this changes nothing for it.
        clock.advance(ServerPeer::readPatience +
                      static_cast<double>(frame.size()) / ServerPeer::slowestLinkBytesPerSecond + 1);
        EXPECT_TRUE(waitUntil([this] { return connections() == 0; }));
        EXPECT_TRUE(logged("Dropping a viewer connection: " + name + " stopped reading (from 127.0.0.4)"));
        // Starts at 1 so that the check passes only if the block really read an empty queue.
        std::size_t left = 1;
        core.sync([&] { left = server->queuedBytes(); });
        EXPECT_EQ(left, 0U);
        clock.advance(1);
    }
}

// A paused viewer gets a goodbye but keeps its connection. The 4 MiB profile sent meanwhile must
// not end it, and once it streams again a message of 65537 bytes still must.
TEST_F(HostileNetwork, PausingLeavesTheLimitsOfAParkedViewerAsTheyWere) {
    auto viewer = streamingViewer("127.0.0.1", "Desk");
    core.sync([this] { server->pause(); });
    ASSERT_TRUE(viewer->waitFor("goodbye"));
    viewer->sendMessages(ColourProfileMessage::message(profileOfSize(4 * mebibyte)));
    core.sync([this] { server->resume(); });
    // Still open: resuming streams to the same connection again, and what follows the profile arrives.
    EXPECT_TRUE(events.waitFor([](const std::vector<std::string>& all) {
        // The first hello came from streamingViewer and the second comes from resuming.
        // waitForEvent would be satisfied by the first alone.
        return std::count(all.begin(), all.end(), "hello Desk") == 2;
    }));
    viewer->sendMessages(makeMessage(MessageType::ack, std::vector<std::uint8_t>{7, 0, 0, 0}));
    EXPECT_TRUE(waitForEvent("ack 7"));
    viewer->sendMessages(test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::viewerStats), 65537));
    EXPECT_TRUE(viewer->waitForClose());
}

// A cursor channel is a second connection, opened with the streaming viewer's keys and the
// server's token. Its end must leave the viewer's own connection alone: no goodbye, and one
// connection remaining.
TEST_F(HostileNetwork, AnAcceptedCursorChannelTakesWhatAViewerSendsAndNoMore) {
    auto viewer = streamingViewer("127.0.0.1", "Desk");
    const auto keys = viewer->keys();
    ASSERT_TRUE(keys);
    SourcedViewer cursor("127.0.0.1", boundPort);
    cursor.openCursor(*keys, token());
    cursor.sendMessages(makeMessage(MessageType::ping, {}));
    cursor.sendMessages(test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::ping), 65536));
    cursor.sendMessages(test::messageOfTypeByte(static_cast<std::uint8_t>(MessageType::ping), 65537));
    EXPECT_TRUE(cursor.waitForClose());
    EXPECT_TRUE(logged("Dropping a viewer connection: message too large (ping from 127.0.0.1)"));
    EXPECT_EQ(viewer->count("goodbye"), 0U);
    EXPECT_TRUE(waitUntil([this] { return connections() == 1; }));
}

// MARK: Connection slots

TEST_F(HostileNetwork, AFloodFromOneAddressLeavesRoomForAnotherToConnectAndStream) {
    // Silent connections, old viewers' hellos, and openings that stop after the handshake and ping.
    const Hello legacy = helloNamed("Old", ViewerFeatures{ViewerFeatures::selfUpdate});
    const auto plainHello = makeMessage(MessageType::hello, legacy.encoded());
    enum class Kind { silent, legacyHello, handshakeThenPings };
    const Kind kinds[] = {Kind::silent, Kind::legacyHello, Kind::handshakeThenPings};
    int round = 0;
    for (const Kind kind : kinds) {
        const std::string flooder = "127.0.0." + std::to_string(10 + round);
        std::vector<int> sockets;
        std::vector<std::unique_ptr<SourcedViewer>> openings;
        for (int i = 0; i < 24; ++i) {
            if (kind == Kind::handshakeThenPings) {
                openings.push_back(std::make_unique<SourcedViewer>(flooder, boundPort));
                openings.back()->open(false, std::nullopt);
                continue;
            }
            const int fd = test::connectSocketFrom(flooder, boundPort);
            ASSERT_GE(fd, 0);
            if (kind == Kind::legacyHello) {
                ASSERT_EQ(::send(fd, plainHello.data(), plainHello.size(), MSG_NOSIGNAL),
                          static_cast<ssize_t>(plainHello.size()));
            }
            sockets.push_back(fd);
        }
        // Four are held; every further one is closed unanswered.
        const auto refused = [&] {
            // Counts afresh on each call. Raw sockets are asked directly; a SourcedViewer reports
            // its end as an event starting with "closed", and any_of counts it once.
            std::size_t closed = 0;
            for (const int fd : sockets) {
                closed += isClosed(fd) ? 1 : 0;
            }
            for (const auto& opening : openings) {
                const auto all = opening->events.all();
                closed += std::any_of(all.begin(), all.end(),
                                      [](const std::string& e) { return e.starts_with("closed"); })
                              ? 1
                              : 0;
            }
            return closed;
        };
        // 24 attempts less the 4 held leave 20 closed. The second viewer connects only after this,
        // while the flooder still holds all it is allowed.
        EXPECT_TRUE(waitUntil([&] { return refused() == 20; })) << round << ": " << refused();
        for (const auto& opening : openings) {
            // Only the held openings got as far as a handshake, so only they can send a ping.
            if (opening->count("handshake") == 1) {
                opening->sendMessages(makeMessage(MessageType::ping, {}));
            }
        }
        const std::string name = "Second " + std::to_string(round);
        auto second = streamingViewer("127.0.0.3", name);
        // Still 20: the newcomer found room without pushing out one of the four held connections.
        EXPECT_EQ(refused(), 20U) << round;
        for (const int fd : sockets) {
            ::close(fd);
        }
        openings.clear();
        ++round;
    }
}

TEST_F(HostileNetwork, WithEverySlotTakenByUntrustedPeersTheOldestMakesRoomForANewcomer) {
    std::vector<int> sockets;
    for (int i = 0; i < 16; ++i) {
        // Four addresses, four connections each: none over its own limit, all slots taken.
        sockets.push_back(test::connectSocketFrom("127.0.0." + std::to_string(20 + i / 4), boundPort));
        ASSERT_GE(sockets.back(), 0);
        // In order, so that the first is the oldest.
        ASSERT_TRUE(waitUntil([&] { return connections() == sockets.size(); }));
    }
    auto viewer = streamingViewer("127.0.0.3", "Desk");
    EXPECT_TRUE(endsSoon(sockets.front()));
    for (std::size_t i = 1; i < sockets.size(); ++i) {
        EXPECT_FALSE(isClosed(sockets[i])) << i;
    }
    // The oldest went and the viewer came: 15 + 1 = 16.
    EXPECT_EQ(connections(), 16U);
    for (const int fd : sockets) {
        ::close(fd);
    }
}

// MARK: Pairing

TEST_F(HostileNetwork, FiveKeysFromOneAddressAfterADeclineMeetOnePromptThenTheBar) {
    // A result is recorded as its outcome number and its message. Here 0 goes with a decline; the
    // "too often" answer further down carries 2.
    const std::string declined = "pairResult 0: Pairing was declined on Studio.";
    for (int attempt = 0; attempt < 5; ++attempt) {
        SourcedViewer viewer("127.0.0.2", boundPort);
        viewer.open(false, helloNamed("Intruder"));
        // Only the first attempt reaches the user and is declined. The other four must get the
        // same answer straight away, without a pairBegin.
        if (attempt == 0) {
            ASSERT_TRUE(viewer.waitFor("pairBegin"));
            viewer.sendNonce();
            ASSERT_TRUE(waitForEvent("request Intruder"));
            int id = 0;
            {
                // The id is copied and the lock released before core.sync. Waiting on the core
                // with the lock held could block against a callback that wants it.
                std::lock_guard guard(lock);
                id = requests.front().id;
            }
            core.sync([&] { server->answerPairing(id, false); });
        }
        EXPECT_TRUE(viewer.waitFor(declined)) << attempt;
        EXPECT_TRUE(viewer.waitForClose()) << attempt;
        if (attempt > 0) {
            EXPECT_EQ(viewer.count("pairBegin"), 0U) << attempt;
        }
    }
    EXPECT_EQ(countOf("request Intruder"), 1U);
    // Another address is not barred.
    SourcedViewer neighbour("127.0.0.3", boundPort);
    neighbour.open(false, helloNamed("Neighbour"));
    EXPECT_TRUE(neighbour.waitFor("pairBegin"));
    // Two minutes later the address may ask again.
    neighbour.close();
    // The neighbour's pairing has to be gone first, since a pairing still under way would keep the
    // next caller from starting one.
    ASSERT_TRUE(waitUntil([this] { return connections() == 0; }));
    clock.advance(VessaServer::declineBarSeconds);
    SourcedViewer later("127.0.0.2", boundPort);
    later.open(false, helloNamed("Intruder"));
    EXPECT_TRUE(later.waitFor("pairBegin"));
}

TEST_F(HostileNetwork, APairingThatBreaksTheProtocolBarsItsAddress) {
    SourcedViewer viewer("127.0.0.2", boundPort);
    viewer.open(false, helloNamed("Intruder"));
    ASSERT_TRUE(viewer.waitFor("pairBegin"));
    viewer.sendNonce();
    // One nonce belongs to a pairing, so the second breaks the protocol and ends the connection.
    viewer.sendNonce();
    EXPECT_TRUE(viewer.waitForClose());
    EXPECT_TRUE(logged("Dropping a viewer connection: unexpected pairing nonce (pairNonce from 127.0.0.2)"));
    SourcedViewer again("127.0.0.2", boundPort);
    again.open(false, helloNamed("Intruder"));
    // The barred address reads the same words as after a decline, though no user answered
    // anything.
    EXPECT_TRUE(again.waitFor("pairResult 0: Pairing was declined on Studio."));
    EXPECT_EQ(again.count("pairBegin"), 0U);
}

TEST_F(HostileNetwork, AViewerWhosePairingWasCutOffMayAskAgainAtOnceAndIsNeverDeclined) {
    int id = 0;
    {
        SourcedViewer viewer("127.0.0.2", boundPort);
        viewer.open(false, helloNamed("Tablet"));
        ASSERT_TRUE(viewer.waitFor("pairBegin"));
        viewer.sendNonce();
        ASSERT_TRUE(waitForEvent("request Tablet"));
        {
            std::lock_guard guard(lock);
            id = requests.front().id;
        }
        viewer.close();
        // Waiting for the cancellation makes sure that the answer below comes after the pairing
        // has ended.
        ASSERT_TRUE(waitForEvent("cancelled " + std::to_string(id)));
    }
    // The late answer changes nothing.
    core.sync([&] { server->answerPairing(id, false); });
    SourcedViewer back("127.0.0.2", boundPort);
    back.open(false, helloNamed("Tablet"));
    EXPECT_TRUE(back.waitFor("pairBegin"));
    EXPECT_EQ(back.count("pairResult 0: Pairing was declined on Studio."), 0U);
}

// Twenty callers two virtual seconds apart take 40 seconds, so all fall within one minute, and
// each has its own address, so no bar on a single source plays a part.
TEST_F(HostileNetwork, TwentyAddressesTryingToPairWithinAMinuteMeetAFewPrompts) {
    std::size_t busy = 0;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "Caller " + std::to_string(i);
        SourcedViewer viewer("127.0.1." + std::to_string(i + 1), boundPort);
        viewer.open(false, helloNamed(name));
        ASSERT_TRUE(viewer.events.waitFor([](const std::vector<std::string>& all) {
            return std::any_of(all.begin(), all.end(), [](const std::string& event) {
                return event == "pairBegin" || event.starts_with("pairResult");
            });
        })) << name;
        if (viewer.count("pairBegin") == 1) {
            viewer.sendNonce();
            ASSERT_TRUE(waitForEvent("request " + name));
        } else {
            // Adds 1 only for this exact message, so a caller turned away for another reason would
            // leave the total short at the end.
            busy += viewer.count("pairResult 2: Studio was asked to pair too often; try again in a minute.");
        }
        viewer.close();
        // The caller must be gone before the next one comes, or that one could be refused because
        // a pairing is still open.
        ASSERT_TRUE(waitUntil([this] { return connections() == 0; })) << name;
        clock.advance(2);
    }
    std::lock_guard guard(lock);
    EXPECT_EQ(requests.size(), PairingGate::requestsPerMinute);
    EXPECT_EQ(busy, 20 - PairingGate::requestsPerMinute);
}

// MARK: Update offers

class HostileUpdates : public HostileNetwork {
protected:
    void carry(std::size_t size) {
        // The update is build 200, filled with one repeated byte. Call this before an old viewer
        // says hello, because the hello is what brings on the offer.
        core.sync([&] { server->setViewerUpdate(ViewerUpdate{200, std::vector<std::uint8_t>(size, 0x33)}); });
    }

    // An old viewer from 127.0.0.2 that says hello and then reads nothing of its transfer, once the host
    // has begun it; `stalled` is its socket.
    void stallATransfer(int& stalled) {
        // The socket is handed back through the parameter because the ASSERTs need a void
        // function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop on a failure here,
        // and they close the socket.
        stalled = test::connectSocketFrom("127.0.0.2", boundPort);
        ASSERT_GE(stalled, 0);
        const auto hello = makeMessage(MessageType::hello, old.encoded());
        ASSERT_EQ(::send(stalled, hello.data(), hello.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(hello.size()));
        ASSERT_TRUE(waitForEvent(updating));
    }

    const Hello old = helloNamed("Old", ViewerFeatures{ViewerFeatures::selfUpdate});
    const std::string updating = "notice Updating Kestrova Viewer on Old\u2026";
    // What the user sees when an old viewer gets no transfer. The loops below count it together
    // with `updating`: whichever of the two appears, the host has decided about that hello.
    const std::string needsLatest = "notice Old needs the latest Kestrova Viewer to pair with this Mac";
};

TEST_F(HostileUpdates, AnOldViewerReconnectingTenTimesReceivesOneUpdate) {
    carry(64 * 1024);
    std::size_t updates = 0;
    for (int i = 0; i < 10; ++i) {
        const std::size_t noticesBefore = countOf(updating) + countOf(needsLatest);
        SourcedViewer viewer("127.0.0.2", boundPort);
        viewer.sendLegacyHello(old);
        ASSERT_TRUE(waitUntil([&] { return countOf(updating) + countOf(needsLatest) > noticesBefore; })) << i;
        // A further `updating` notice means that this round began a transfer, which must then
        // reach the viewer. In the other rounds nothing is awaited.
        if (countOf(updating) > updates) {
            EXPECT_TRUE(viewer.waitFor("update")) << i;
        }
        updates = countOf(updating);
        viewer.close();
        ASSERT_TRUE(waitUntil([this] { return connections() == 0; })) << i;
        // Past the spacing of transfers across addresses, well within ten minutes: only what this address
        // received holds the next back.
        clock.advance(VessaServer::updateSpacingSeconds);
    }
    EXPECT_EQ(updates, 1U);
    // Ten minutes later the same build goes out again.
    clock.advance(VessaServer::updateRepeatSeconds);
    SourcedViewer later("127.0.0.2", boundPort);
    later.sendLegacyHello(old);
    EXPECT_TRUE(later.waitFor("update"));
}

TEST_F(HostileUpdates, AnAddressTakingAndDroppingAHundredOffersGetsAFewTransfers) {
    // Far more than loopback buffers hold: a peer that closes at once never takes a transfer in full.
    carry(24 * mebibyte);
    // 24 MiB are 24 * 1024 = 24576 KB. The line is logged for each transfer begun, so counting it
    // gives the number of transfers, including those cut off.
    const std::string line = "Sending Old the Kestrova Viewer update: build 200, 24576 KB";
    const auto hello = makeMessage(MessageType::hello, old.encoded());
    for (int i = 0; i < 100; ++i) {
        const std::size_t noticesBefore = countOf(updating) + countOf(needsLatest);
        const int fd = test::connectSocketFrom("127.0.0.2", boundPort);
        ASSERT_GE(fd, 0) << i;
        ASSERT_EQ(::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
        ASSERT_TRUE(waitUntil([&] { return countOf(updating) + countOf(needsLatest) > noticesBefore; })) << i;
        ::close(fd);
        ASSERT_TRUE(waitUntil([this] { return connections() == 0; })) << i;
        // Past the spacing of transfers across addresses: only this address's share holds it back.
        clock.advance(VessaServer::updateSpacingSeconds);
    }
    const auto lines = log.lines();
    // Transfers that were cut off use up the share too: of 100 offers only transfersPerSource were
    // begun.
    EXPECT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)),
              UpdateOffers::transfersPerSource);

    // A secure viewer past the address's share goes on to pairing at once.
    SourcedViewer secure("127.0.0.2", boundPort);
    // This viewer could take the update but can also pair. With no transfer left for its address,
    // it must not be kept waiting for one.
    secure.open(false, helloNamed("Old", ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::selfUpdate}));
    EXPECT_TRUE(secure.waitFor("pairBegin"));
    EXPECT_EQ(secure.count("update"), 0U);
    // Another address still gets its transfer.
    SourcedViewer other("127.0.0.3", boundPort);
    other.sendLegacyHello(old);
    EXPECT_TRUE(other.waitFor("update"));
}

TEST_F(HostileUpdates, ATransferNobodyReadsEndsItsConnectionAndFreesTheSlot) {
    carry(24 * mebibyte);
    int stalled = -1;
    ASSERT_NO_FATAL_FAILURE(stallATransfer(stalled));
    // One second past the time a transfer may take, so the host gives up on it although the peer
    // still holds its socket open.
    clock.advance(VessaServer::updateTransferSeconds + 1);
    EXPECT_TRUE(waitUntil([this] { return connections() == 0; }));
    EXPECT_TRUE(logged("Dropping a viewer connection: Old stopped reading (from 127.0.0.2)"));
    ::close(stalled);

    // A different address, so what the stalled one has used up doesn't matter; its transfer shows
    // that the slot is free again.
    SourcedViewer next("127.0.0.3", boundPort);
    next.sendLegacyHello(old);
    EXPECT_TRUE(next.waitFor("update"));
}

TEST_F(HostileUpdates, OneTransferAtATimeAndACutOffOneMayBeRetried) {
    // Far more than loopback buffers hold, so a peer that does not read keeps the transfer going.
    carry(24 * mebibyte);
    int stalled = -1;
    ASSERT_NO_FATAL_FAILURE(stallATransfer(stalled));

    // Past the spacing of transfers across addresses: only the transfer still running holds this one back.
    clock.advance(VessaServer::updateSpacingSeconds);
    SourcedViewer meanwhile("127.0.0.3", boundPort);
    meanwhile.sendLegacyHello(old);
    // The notice shows that the host has dealt with this hello, so the count of zero updates below
    // isn't merely early.
    EXPECT_TRUE(waitForEvent(needsLatest));
    EXPECT_EQ(meanwhile.count("update"), 0U);
    meanwhile.close();

    // Cut off: the address may fetch it again, while its share of transfers lasts.
    ::close(stalled);
    ASSERT_TRUE(waitUntil([this] { return connections() == 0; }));
    // The spacing between transfers applies to the retry as well, so it has to pass before the
    // same address can be served again.
    clock.advance(VessaServer::updateSpacingSeconds);
    SourcedViewer retry("127.0.0.2", boundPort);
    retry.sendLegacyHello(old);
    EXPECT_TRUE(retry.waitFor("update"));
}

} // namespace
} // namespace kestrova

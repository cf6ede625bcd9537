#pragma once

#include "core/channel/MessageChannel.h"
#include "os/dispatch/MonotonicClock.h"
#include "os/dispatch/SerialQueue.h"
#include "os/net/TcpConnection.h"
#include "os/net/TcpListener.h"
#include "tests/fakes/ManualQueue.h"
#include "tests/fakes/MemoryConnection.h"
#include "tests/os/net/NetTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrova::test {

using Bytes = std::vector<std::uint8_t>;

// The far end of a channel's connection as plain bytes, driven from the test.
class Peer {
public:
    virtual ~Peer() = default;
    virtual void write(const Bytes& bytes) = 0;
    // The peer's orderly end of what it sends.
    virtual void endWriting() = 0;
    // Exactly n bytes, or fewer when the stream ends first.
    virtual Bytes read(std::size_t n) = 0;
    // Everything until the end of the stream; `error` is set when it ended with an error instead.
    virtual Bytes readToEnd(bool& error) = 0;
};

// Where channels run: in memory on a ManualQueue, or over loopback TCP on a SerialQueue. Everything the
// test does to a channel goes through onQueue(), and waitUntil() lets the queue run until a condition
// (evaluated on the queue) holds.
class Transport {
public:
    virtual ~Transport() = default;

    virtual Queue& queue() = 0;
    virtual Clock& clock() = 0;
    // A channel (not started) over one end of a fresh connection, and the raw far end.
    virtual std::pair<std::shared_ptr<MessageChannel>, std::unique_ptr<Peer>> rawPair() = 0;
    // Two started channels over the two ends of a fresh connection; `prepare` sees each on the queue
    // right before its start.
    using Prepare = std::function<void(MessageChannel& channel)>;
    virtual std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>>
    channelPair(const Prepare& prepare) = 0;

    virtual void onQueue(const std::function<void()>& work) = 0;
    virtual bool waitUntil(const std::function<bool()>& done) = 0;
    // Lets the work already queued run.
    virtual void settle() = 0;
};

class MemoryTransport final : public Transport {
public:
    Queue& queue() override { return queue_; }
    Clock& clock() override { return clock_; }

    std::pair<std::shared_ptr<MessageChannel>, std::unique_ptr<Peer>> rawPair() override {
        auto [near, far] = MemoryConnection::makePair();
        far->start(queue_);
        return {MessageChannel::make(near, clock_), std::make_unique<MemoryPeer>(*this, far)};
    }

    std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>>
    channelPair(const Prepare& prepare) override {
        auto [near, far] = MemoryConnection::makePair();
        auto a = MessageChannel::make(near, clock_);
        auto b = MessageChannel::make(far, clock_);
        for (const auto& channel : {a, b}) {
            prepare(*channel);
            channel->start(queue_);
        }
        return {a, b};
    }

    // Runs the work at once, before anything queued: the test decides what the channel has read.
    void onQueue(const std::function<void()>& work) override { work(); }

    void settle() override {
        while (queue_.runDue() > 0) {
        }
    }

    bool waitUntil(const std::function<bool()>& done) override {
        for (;;) {
            const std::size_t ran = queue_.runDue();
            if (done()) {
                return true;
            }
            if (ran == 0) {
                return false;
            }
        }
    }

    ManualQueue& manual() { return queue_; }

private:
    class MemoryPeer final : public Peer {
    public:
        MemoryPeer(MemoryTransport& transport, std::shared_ptr<MemoryConnection> end)
            : transport_(transport), end_(std::move(end)) {}

        void write(const Bytes& bytes) override { end_->send(bytes, nullptr); }
        void endWriting() override { end_->cancel(); }

        Bytes read(std::size_t n) override {
            bool ended = false;
            return receive(n, ended);
        }

        Bytes readToEnd(bool& error) override {
            error = false;
            Bytes all;
            for (;;) {
                bool ended = false;
                const Bytes part = receive(1 << 16, ended);
                all.insert(all.end(), part.begin(), part.end());
                if (ended || part.size() < (1 << 16)) {
                    return all;
                }
            }
        }

    private:
        Bytes receive(std::size_t n, bool& ended) {
            Bytes got;
            bool done = false;
            end_->receive(n, [&](Bytes bytes, bool end, std::optional<NetworkError>) {
                got = std::move(bytes);
                ended = end;
                done = true;
            });
            transport_.waitUntil([&] { return done; });
            return got;
        }

        MemoryTransport& transport_;
        std::shared_ptr<MemoryConnection> end_;
    };

    VirtualClock clock_;
    ManualQueue queue_{clock_};
};

// A blocking loopback socket on the test's thread. Reads give up after 20 s so a broken build fails
// instead of hanging; nothing is timed.
class SocketPeer final : public Peer {
public:
    explicit SocketPeer(std::uint16_t port) : socket_(RawSocket::connectTo(port)) {
        if (socket_.valid()) {
            socket_.limitReceives(20);
        }
    }

    bool valid() const { return socket_.valid(); }

    // A failed write means the channel closed; what it makes of that is the test's business.
    void write(const Bytes& bytes) override { socket_.write(bytes); }

    void endWriting() override { socket_.shutdownWrite(); }

    Bytes read(std::size_t n) override { return socket_.read(n); }

    Bytes readToEnd(bool& error) override {
        int code = 0;
        Bytes all = socket_.readToEnd(code);
        error = code != 0;
        return all;
    }

    // Ends with a reset rather than an orderly close.
    void reset() { socket_.reset(); }

private:
    RawSocket socket_;
};

class TcpTransport final : public Transport {
public:
    TcpTransport() {
        listener_ =
            std::make_unique<TcpListener>(0, MessageChannel::tcpParameters(), TcpListener::Scope::loopback);
        listener_->onNewConnection = [this](std::shared_ptr<Connection> connection) {
            std::lock_guard guard(lock_);
            accepted_.push_back(std::move(connection));
            arrived_.notify_all();
        };
        listener_->start(queue_);
    }
    ~TcpTransport() override {
        queue_.sync([this] {
            listener_->cancel();
            listener_.reset();
            accepted_.clear();
        });
    }

    Queue& queue() override { return queue_; }
    Clock& clock() override { return clock_; }

    std::pair<std::shared_ptr<MessageChannel>, std::unique_ptr<Peer>> rawPair() override {
        auto peer = std::make_unique<SocketPeer>(listener_->port());
        auto connection = nextAccepted();
        if (!peer->valid() || !connection) {
            return {nullptr, nullptr};
        }
        return {MessageChannel::make(connection, clock_), std::move(peer)};
    }

    std::pair<std::shared_ptr<MessageChannel>, std::shared_ptr<MessageChannel>>
    channelPair(const Prepare& prepare) override {
        auto client = std::make_shared<TcpConnection>(Endpoint{"127.0.0.1", listener_->port()},
                                                      MessageChannel::tcpParameters());
        auto a = MessageChannel::make(client, clock_);
        // The listener hands the far end over only once the client has started and connected.
        onQueue([&] {
            prepare(*a);
            a->start(queue_);
        });
        auto server = nextAccepted();
        if (!server) {
            return {nullptr, nullptr};
        }
        auto b = MessageChannel::make(server, clock_);
        onQueue([&] {
            prepare(*b);
            b->start(queue_);
        });
        return {a, b};
    }

    void onQueue(const std::function<void()>& work) override { queue_.sync(work); }

    void settle() override {
        queue_.sync([] {});
    }

    bool waitUntil(const std::function<bool()>& done) override {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < limit) {
            bool finished = false;
            queue_.sync([&] { finished = done(); });
            if (finished) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    std::shared_ptr<Connection> nextAccepted() {
        std::unique_lock guard(lock_);
        if (!arrived_.wait_for(guard, std::chrono::seconds(20), [&] { return !accepted_.empty(); })) {
            return nullptr;
        }
        auto connection = accepted_.front();
        accepted_.pop_front();
        return connection;
    }

    MonotonicClock clock_;
    SerialQueue queue_{"test.channel"};
    std::unique_ptr<TcpListener> listener_;
    std::mutex lock_;
    std::condition_variable arrived_;
    std::deque<std::shared_ptr<Connection>> accepted_;
};

// What a channel tells its owner, as lines: "ping 3" (kind and payload size), "close", "close: text".
// Written and read on the channel's queue.
struct Heard {
    std::vector<std::string> lines;
    std::vector<Bytes> payloads;
    int closes = 0;
    std::string closeText;

    bool closed() const { return closes > 0; }

    void attach(MessageChannel& channel) {
        channel.onMessage = [this](MessageType type, Bytes payload) {
            lines.push_back(std::to_string(wireValue(type)) + ":" + std::to_string(payload.size()));
            payloads.push_back(std::move(payload));
        };
        channel.onClose = [this](MessageChannel::Error error) {
            ++closes;
            closeText = error ? describe(error) : "";
            lines.push_back(error ? "close: " + closeText : "close");
        };
    }
};

} // namespace kestrova::test

/*
 * Joins two connection ends through one shared, locked pair of byte pipes. A send appends to the
 * sender's pipe and queues a pump on the peer, which matches arrived bytes against the peer's
 * receives in order and completes them. Handlers and completions run as work on the end's own
 * queue, through later() or pump(). Members outside Link have no lock, so calls on one end must
 * not overlap its queued work. Nothing is delivered before start(), which also replays the sends
 * held until then.
 */
#include "tests/fakes/MemoryConnection.h"

#include "core/platform/ProgrammingError.h"

#include <algorithm>
#include <mutex>

namespace kestrova {

// Two one-way pipes; pipe[s] carries what side s sends.
struct MemoryConnection::Link {
    struct Pipe {
        std::deque<std::uint8_t> bytes;
        bool ended = false;      // the sender will send no more
        bool readerGone = false; // the receiver is gone: what arrives is thrown away
    };

    std::mutex lock;
    Pipe pipes[2];
    // Null until that end starts and again once it is destroyed, which tells the peer that there
    // is nowhere to queue a pump.
    Queue* queues[2] = {nullptr, nullptr};
    // Weak, because each end owns the link: strong references here would form a cycle and neither
    // end would be destroyed.
    std::weak_ptr<MemoryConnection> ends[2];
    std::optional<std::string> interfaceName;
};

MemoryConnection::Pair MemoryConnection::makePair(std::optional<std::string> interfaceName) {
    auto link = std::make_shared<Link>();
    link->interfaceName = std::move(interfaceName);
    std::shared_ptr<MemoryConnection> a(new MemoryConnection(link, 0));
    std::shared_ptr<MemoryConnection> b(new MemoryConnection(link, 1));
    link->ends[0] = a;
    link->ends[1] = b;
    return {a, b};
}

MemoryConnection::MemoryConnection(std::shared_ptr<Link> link, int side)
    : link_(std::move(link)), side_(side) {}

MemoryConnection::~MemoryConnection() {
    // Like a socket closed by its owner: the peer reads to the end of what was sent, then the end.
    std::unique_lock guard(link_->lock);
    link_->pipes[side_].ended = true;
    link_->pipes[1 - side_].readerGone = true;
    link_->pipes[1 - side_].bytes.clear();
    // Cleared under the lock, so a peer in wakePeer() has either queued its pump already or finds
    // null and leaves the queue alone.
    link_->queues[side_] = nullptr;
    // wakePeer() takes the same mutex, which is not recursive, so it must be released first.
    guard.unlock();
    wakePeer();
}

void MemoryConnection::later(std::function<void(MemoryConnection&)> work) {
    // Queued work holds the end weakly and so does not keep it alive. If the end is gone when the
    // work runs, the completion inside is dropped uncalled.
    queue_->async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void MemoryConnection::wakePeer() {
    std::unique_lock guard(link_->lock);
    Queue* peerQueue = link_->queues[1 - side_];
    std::weak_ptr<MemoryConnection> peer = link_->ends[1 - side_];
    if (!peerQueue) {
        return; // not started yet (it looks when it starts) or gone
    }
    // Queued under the lock: the peer cannot leave its queue meanwhile.
    peerQueue->async([peer] {
        if (const auto end = peer.lock()) {
            end->pump();
        }
    });
}

void MemoryConnection::notify(State next, std::optional<NetworkError> error) {
    // The state changes at once but is reported later: right after start(), state() already says
    // ready although preparing has not been reported yet.
    state_ = next;
    later([next, error = std::move(error)](MemoryConnection& self) {
        // A cancel made after this report was queued silences it; the cancelled report itself
        // still goes out.
        if (self.cancelled_ && next != State::cancelled) {
            return;
        }
        // The copy keeps the handler alive while it runs, since the member is cleared before the
        // last report.
        const StateHandler handler = self.onState_;
        if (next == State::cancelled) {
            self.onState_ = nullptr;
        }
        if (handler) {
            handler(next, error);
        }
    });
}

void MemoryConnection::start(Queue& queue) {
    if (queue_) {
        programmingError("a connection started twice");
    }
    queue_ = &queue;
    onState_ = std::move(onStateChange);
    onStateChange = nullptr;
    onProgress_ = std::move(onReceiveProgress);
    onReceiveProgress = nullptr;
    {
        std::lock_guard guard(link_->lock);
        link_->queues[side_] = &queue;
    }
    if (cancelled_) {
        return;
    }
    notify(State::preparing, std::nullopt);
    notify(State::ready, std::nullopt);
    // queue_ is set by now, so these sends reach the pipe instead of being held again, and their
    // completions follow the ready report.
    auto early = std::move(early_);
    early_.clear();
    for (auto& [bytes, completion] : early) {
        send(std::move(bytes), std::move(completion));
    }
    // Serves receives made before the start from bytes the peer may have sent by then, when there
    // was no queue to wake.
    later([](MemoryConnection& self) { self.pump(); });
}

void MemoryConnection::receive(std::size_t length, ReceiveCompletion completion) {
    if (length == 0) {
        programmingError("a receive of no bytes");
    }
    if (cancelled_) {
        return;
    }
    if (failure_) {
        later([completion = std::move(completion)](MemoryConnection& self) {
            if (!self.cancelled_) {
                completion({}, false, self.failure_);
            }
        });
        return;
    }
    receives_.push_back({length, std::move(completion)});
    // Goes through the queue even if enough bytes are waiting, so a completion never runs inside
    // receive() itself.
    if (queue_) {
        later([](MemoryConnection& self) { self.pump(); });
    }
}

void MemoryConnection::pump() {
    // Checked again on each round, because the completion called below may cancel, fail or add
    // receives.
    while (!cancelled_ && !failure_ && state_ == State::ready && !receives_.empty()) {
        std::vector<std::uint8_t> bytes;
        bool ended = false;
        bool waiting = false;
        std::size_t arrived = 0;
        {
            std::lock_guard guard(link_->lock);
            auto& pipe = link_->pipes[1 - side_];
            const std::size_t wanted = receives_.front().length;
            if (pipe.bytes.size() >= wanted) {
                bytes.assign(pipe.bytes.begin(), pipe.bytes.begin() + static_cast<std::ptrdiff_t>(wanted));
                pipe.bytes.erase(pipe.bytes.begin(),
                                 pipe.bytes.begin() + static_cast<std::ptrdiff_t>(wanted));
                told_ = told_ > wanted ? told_ - wanted : 0;
            } else if (pipe.ended) {
                // The end hands over what is left, even if short: a receive of 10 with 4 bytes
                // left gets those 4 and true, and the next one gets none and true.
                bytes.assign(pipe.bytes.begin(), pipe.bytes.end());
                pipe.bytes.clear();
                told_ = 0;
                ended = true;
            } else {
                waiting = true;
                // Only new bytes are told. For a receive of 10, 4 arriving bytes give 4 - 0 = 4;
                // when the pipe then holds 7, 7 - 4 = 3 are told and told_ becomes 7.
                arrived = pipe.bytes.size() - std::min(told_, pipe.bytes.size());
                told_ += arrived;
            }
        }
        if (waiting) {
            if (arrived > 0 && onProgress_) {
                const ProgressHandler progress = onProgress_;
                progress(arrived);
            }
            return;
        }
        // Taken off the list before the call, and called without the lock, so the completion may
        // use this connection again.
        Receive done = std::move(receives_.front());
        receives_.pop_front();
        done.completion(std::move(bytes), ended, std::nullopt);
    }
}

void MemoryConnection::send(MessageBytes bytes, SendCompletion completion) {
    if (cancelled_) {
        return;
    }
    if (!queue_) {
        early_.emplace_back(std::move(bytes), std::move(completion));
        return;
    }
    if (failure_) {
        later([completion = std::move(completion)](MemoryConnection& self) {
            if (!self.cancelled_ && completion) {
                completion(self.failure_);
            }
        });
        return;
    }
    {
        std::lock_guard guard(link_->lock);
        auto& pipe = link_->pipes[side_];
        // Bytes for a reader that is gone are dropped, yet the send still completes without an
        // error.
        if (!pipe.readerGone) {
            pipe.bytes.insert(pipe.bytes.end(), bytes.begin(), bytes.end());
        }
    }
    wakePeer();
    later([completion = std::move(completion)](MemoryConnection& self) {
        if (!self.cancelled_ && completion) {
            completion(std::nullopt);
        }
    });
}

void MemoryConnection::cancel() {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    // Waiting receives and held sends are dropped without their completions being called.
    receives_.clear();
    early_.clear();
    onProgress_ = nullptr;
    {
        // Graceful: what was sent stays readable, then the peer sees the end; what it still sends
        // is read and thrown away.
        std::lock_guard guard(link_->lock);
        link_->pipes[side_].ended = true;
        link_->pipes[1 - side_].readerGone = true;
        link_->pipes[1 - side_].bytes.clear();
    }
    wakePeer();
    if (queue_) {
        notify(State::cancelled, std::nullopt);
    } else {
        state_ = State::cancelled;
    }
}

void MemoryConnection::enterWaiting(NetworkError error) {
    if (!queue_) {
        programmingError("a connection that was never started cannot wait");
    }
    notify(State::waiting, std::move(error));
}

void MemoryConnection::fail(NetworkError error) {
    if (!queue_) {
        programmingError("a connection that was never started cannot fail");
    }
    if (cancelled_ || failure_) {
        return;
    }
    // Set before anything is queued, so the work below finds the error when it runs. A later
    // failure does not replace it.
    failure_ = error;
    notify(State::failed, error);
    for (Receive& waiting : receives_) {
        later([completion = std::move(waiting.completion)](MemoryConnection& self) {
            if (!self.cancelled_) {
                completion({}, false, self.failure_);
            }
        });
    }
    receives_.clear();
}

std::size_t MemoryConnection::unreadByteCount() const {
    std::lock_guard guard(link_->lock);
    return link_->pipes[1 - side_].bytes.size();
}

std::optional<std::string> MemoryConnection::interfaceName() const {
    // Known once ready and still after a cancel, but not while waiting or after a failure.
    if (state_ != State::ready && state_ != State::cancelled) {
        return std::nullopt;
    }
    return link_->interfaceName;
}

std::optional<Endpoint> MemoryConnection::remoteEndpoint() const {
    if (state_ != State::ready && state_ != State::cancelled) {
        return std::nullopt;
    }
    // The number is the other end's index: the first end of a pair reports 1, the second 0.
    return Endpoint{"memory", static_cast<std::uint16_t>(1 - side_)};
}

} // namespace kestrova

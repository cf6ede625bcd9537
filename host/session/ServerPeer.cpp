/*
 * Admits a send only while the backlog has room, and pairs each admitted one with an entry that
 * its completion removes.
 */
#include "host/session/ServerPeer.h"

namespace kestrova {

bool ServerPeer::send(MessageBytes messages, std::function<void()> completion,
                      std::optional<double> patience) {
    if (!isOpen()) {
        return false;
    }
    // Sealing adds a tag to each message; the bound is loose enough not to count them.
    const std::size_t size = messages.size();
    // Once set, `behind` refuses even a message that would fit.
    if (behind || backlog->bytes() + size > backlogLimit) {
        behind = true;
        return false;
    }
    // Entered before the send, so the completion finds it. By default 4,000,000 bytes get 5 + 2 =
    // 7 seconds.
    backlog->handed(size,
                    patience.value_or(readPatience + static_cast<double>(size) / slowestLinkBytesPerSecond),
                    clock->now());
    channel->send(std::move(messages), [waiting = std::weak_ptr<SendBacklog>(backlog), clock = clock,
                                        completion = std::move(completion)] {
        if (const auto held = waiting.lock()) {
            held->taken(clock->now());
        }
        if (completion) {
            completion();
        }
    });
    return true;
}

} // namespace kestrova

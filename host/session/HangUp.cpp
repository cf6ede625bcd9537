#include "host/session/HangUp.h"

#include <memory>

namespace kestrova {

void hangUp(Queue& queue, ServerPeer& peer, Goodbye::Reason reason, double deadline,
            std::function<void()> then) {
    // Runs once, from whichever comes first. It keeps the channel only weakly.
    auto finish = [channel = std::weak_ptr<MessageChannel>(peer.channel), then = std::move(then),
                   done = std::make_shared<bool>(false)] {
        if (*done) {
            return;
        }
        *done = true;
        if (auto open = channel.lock()) {
            open->close();
        }
        if (then) {
            then();
        }
    };
    if (peer.declares(ViewerFeatures::goodbye) && peer.isOpen()) {
        auto shared = std::make_shared<std::function<void()>>(std::move(finish));
        // A goodbye that finds no room is never sent: the deadline closes the connection all the same.
        peer.send(Goodbye{reason}.message(), [shared] { (*shared)(); });
        queue.asyncAfter(deadline, [shared] { (*shared)(); });
    } else {
        finish();
    }
}

} // namespace kestrova

#pragma once

#include "host/app/PairingPresenter.h"
#include "host/session/VessaServer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The host's question for the code that a viewer asking to pair shows on its screen. The typed code is
// compared here, so the code never leaves the host. Up to three showings: a wrong code brings the
// question back with a retry text, the third wrong code declines. A request that arrives while one is
// open is declined at once without being shown, so that viewer sees a refusal rather than a hanging
// pairing. cancel() with the open request's id takes the question away and answers nothing (the server
// has already dropped that pairing).
//
// Main thread only. Nothing blocks: the presenter reports each showing's outcome later. The answer
// callback runs at most once per request, after the prompt is idle again, so it may start the next one.
class PairingPrompt {
public:
    using Request = VessaServer::PairingRequest;
    using Answer = std::function<void(bool accepted)>;

    explicit PairingPrompt(PairingPresenter& presenter);

    void ask(const Request& request, Answer answer);
    void cancel(int pairingId);

    // The id of the request on screen; nothing while idle.
    std::optional<int> current() const { return current_; }
    // Whether the last request was cancelled; cleared when the next prompt starts.
    bool cancelled() const { return cancelled_; }

    // Only the ASCII decimal digits of what was typed, in order.
    static std::string digitsOf(std::string_view typed);

    static QString message(std::string_view viewerName);
    static QString firstInformative();
    static QString retryInformative(std::string_view viewerName);

    static constexpr int attempts = 3;

private:
    void present();
    void finished(std::uint64_t showing, PairingChoice choice, const std::string& typed);
    void settle(std::optional<bool> answer);

    PairingPresenter& presenter_;
    std::optional<int> current_;
    bool cancelled_ = false;
    Request request_;
    Answer answer_;
    int attempt_ = 0;
    QString informative_;
    std::uint64_t showing_ = 0; // tells a late report of an old showing from the current one
};

} // namespace kestrova

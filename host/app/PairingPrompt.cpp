/*
 * Takes one pairing request through its showings to a single answer. ask() stores the request,
 * present() shows it, and finished() either settles it or shows it again with the retry text.
 * showing_ rises with each showing and each settlement, so a late report carries an old number and
 * is ignored.
 */
#include "host/app/PairingPrompt.h"

#include "host/app/DisplaySafe.h"

#include <utility>

namespace kestrova {

PairingPrompt::PairingPrompt(PairingPresenter& presenter) : presenter_(presenter) {}

// Both "123 456" and "123-456" give "123456"; digits of other scripts are dropped.
std::string PairingPrompt::digitsOf(std::string_view typed) {
    std::string digits;
    for (const char c : typed) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        }
    }
    return digits;
}

QString PairingPrompt::message(std::string_view viewerName) {
    return QString::fromUtf8("Pair with \u201C") + displaySafe(viewerName, SafeLength::name) +
           QString::fromUtf8("\u201D?");
}

QString PairingPrompt::firstInformative() {
    return QStringLiteral("To use it as a display for this Mac, enter the 6-digit code shown on its screen.");
}

QString PairingPrompt::retryInformative(std::string_view viewerName) {
    return QString::fromUtf8("That isn\u2019t the code shown on \u201C") +
           displaySafe(viewerName, SafeLength::name) +
           QString::fromUtf8("\u201D. Check its screen and try again.");
}

void PairingPrompt::ask(const Request& request, Answer answer) {
    if (current_) {
        if (answer) {
            answer(false);
        }
        return;
    }
    current_ = request.id;
    cancelled_ = false;
    request_ = request;
    answer_ = std::move(answer);
    attempt_ = 1;
    informative_ = firstInformative();
    present();
}

void PairingPrompt::cancel(int pairingId) {
    // A call while idle or with another request's id changes nothing.
    if (current_ != pairingId || cancelled_) {
        return;
    }
    cancelled_ = true;
    settle(std::nullopt);
}

void PairingPrompt::present() {
    const std::uint64_t showing = ++showing_;
    presenter_.present({message(request_.viewerName), informative_, attempt_},
                       [this, showing](PairingChoice choice, const std::string& typed) {
                           finished(showing, choice, typed);
                       });
}

void PairingPrompt::finished(std::uint64_t showing, PairingChoice choice, const std::string& typed) {
    if (!current_ || showing != showing_) {
        return;
    }
    if (choice != PairingChoice::pair) {
        settle(false);
        return;
    }
    // Compared as text, so leading zeros count: "012345" does not match "12345".
    if (digitsOf(typed) == request_.code) {
        settle(true);
        return;
    }
    // attempt_ starts at 1, so a wrong code at 1 or 2 asks again and one at 3 declines.
    if (attempt_ >= attempts) {
        settle(false);
        return;
    }
    ++attempt_;
    informative_ = retryInformative(request_.viewerName);
    present();
}

void PairingPrompt::settle(std::optional<bool> answer) {
    const bool takeAway = cancelled_;
    // The prompt turns idle before any call out, because the callback may call ask(), which
    // declines while current_ is set.
    current_.reset();
    ++showing_;
    // Moved out first, so an ask() made inside the callback can store its own answer without
    // destroying the running one.
    Answer callback = std::exchange(answer_, nullptr);
    if (takeAway) {
        // Cancelled while the question is up: take it away; it reports nothing after this.
        presenter_.dismiss();
    }
    if (answer && callback) {
        callback(*answer);
    }
}

} // namespace kestrova

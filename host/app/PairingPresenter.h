#pragma once

#include <QString>
#include <functional>
#include <string>

namespace kestrova {

// One showing of the pairing question.
struct PairingQuestion {
    QString message;
    QString informative;
    int attempt = 1; // 1 to 3

    bool operator==(const PairingQuestion&) const = default;
};

// The user's answer to one showing: "Pair" with what was typed, or anything else (the decline button,
// Escape, the window closed).
enum class PairingChoice { pair, decline };

// Puts the pairing question on screen without blocking the event loop. present() shows one question and
// later calls done exactly once with the user's choice, unless dismiss() takes the question away first,
// after which done is never called. Only one question is on screen at a time; a new present() follows a
// finished or dismissed one. Main thread only.
class PairingPresenter {
public:
    using Done = std::function<void(PairingChoice choice, const std::string& typed)>;

    virtual ~PairingPresenter() = default;

    virtual void present(const PairingQuestion& question, Done done) = 0;
    virtual void dismiss() = 0;

    // The button titles every presenter uses.
    static QString pairTitle();
    static QString declineTitle();
    static QString codePlaceholder();
};

} // namespace kestrova

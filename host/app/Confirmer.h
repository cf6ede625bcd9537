#pragma once

#include <QString>
#include <functional>

namespace kestrova {

// A yes-or-no question put to the user before something that cannot be undone.
struct Confirmation {
    QString message;
    QString informative;
    QString confirmTitle;
    QString cancelTitle;

    bool operator==(const Confirmation&) const = default;
};

// Asks without blocking: done runs once, later, with true only when the user chose the confirm button.
// Main thread only.
class Confirmer {
public:
    virtual ~Confirmer() = default;
    virtual void confirm(const Confirmation& question, std::function<void(bool confirmed)> done) = 0;
};

} // namespace kestrova

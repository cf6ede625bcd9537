/*
 * Holds the button titles and the placeholder in one place, so that presenters show the same
 * words.
 */
#include "host/app/PairingPresenter.h"

namespace kestrova {

QString PairingPresenter::pairTitle() {
    return QStringLiteral("Pair");
}

QString PairingPresenter::declineTitle() {
    return QString::fromUtf8("Don\u2019t Allow");
}

QString PairingPresenter::codePlaceholder() {
    return QStringLiteral("000000");
}

} // namespace kestrova

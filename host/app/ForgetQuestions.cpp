/*
 * Builds the questions asked before pairings are dropped. Both go through one helper, so they
 * share the Forget and Cancel buttons, and a peer's name passes through displaySafe() before it
 * enters a text.
 */
#include "host/app/ForgetQuestions.h"

#include "host/app/DisplaySafe.h"

namespace kestrova::ForgetQuestions {

namespace {

QString quoted(std::string_view name) {
    return QString::fromUtf8("\u201C") + displaySafe(name, SafeLength::name) + QString::fromUtf8("\u201D");
}

Confirmation question(QString message, QString informative) {
    return {std::move(message), std::move(informative), QStringLiteral("Forget"), QStringLiteral("Cancel")};
}

} // namespace

Confirmation one(std::string_view name) {
    return question(QStringLiteral("Forget ") + quoted(name) + QStringLiteral("?"),
                    QString::fromUtf8("To show this Mac\u2019s screen again, ") +
                        displaySafe(name, SafeLength::name) +
                        QStringLiteral(" has to pair again, with the code it shows."));
}

// With no names there is no question to ask. A single name gives the same message as one(), while
// three names give "Forget all 3 iMacs?"; the count comes from the list, so a repeated name counts
// twice.
std::optional<Confirmation> all(const std::vector<std::string>& names) {
    if (names.empty()) {
        return std::nullopt;
    }
    const QString message =
        names.size() == 1
            ? QStringLiteral("Forget ") + quoted(names.front()) + QStringLiteral("?")
            : QStringLiteral("Forget all ") + QString::number(names.size()) + QStringLiteral(" iMacs?");
    return question(
        message,
        QString::fromUtf8("To show this Mac\u2019s screen again, an iMac has to pair again, with the code "
                          "it shows."));
}

} // namespace kestrova::ForgetQuestions

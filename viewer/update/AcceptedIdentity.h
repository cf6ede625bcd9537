#pragma once

#include <string>

namespace kestrova {

// One identity an update's app folder may have: its folder name and the identifier it must carry.
struct AcceptedIdentity {
    std::string appName; // including ".app"
    std::string identifier;

    friend bool operator==(const AcceptedIdentity&, const AcceptedIdentity&) = default;
};

} // namespace kestrova

#pragma once

#include <string>

// The viewer's texts that name a facility of the computer it runs on. Where the original wording names
// one this system does not have, the text here says what is true on Linux instead; every other interface
// text is used exactly as written where it is shown.
namespace kestrova::ViewerTexts {

// Shown under the link chips when a Thunderbolt cable is up but its network link has no IPv4 address.
// NetworkManager calls the address method that needs no server "Link-Local Only".
inline const std::string thunderboltBridgeOff =
    "A Thunderbolt cable is plugged in, but Thunderbolt Bridge is off on this iMac, so the "
    "cable can\u2019t be used. In your network settings, turn on the Thunderbolt connection with IPv4 "
    "(\u201cLink-Local Only\u201d is enough), or add it if it isn\u2019t in the list.";

} // namespace kestrova::ViewerTexts

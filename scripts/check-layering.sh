#!/usr/bin/env bash
# The core reaches the platform only through os/ interfaces and portable value types; the Linux
# implementations (XDG folders, /proc, sysfs, key files, autostart entries, the monotonic clock, file
# writing, sockets, X11) are handed to it by OsStandard or by a test. This fails on any other os/ header
# included from core/, on any core/ header but the base library's included from os/ (OsStandard, which
# assembles the core, aside), and on any include of host/ or viewer/ from core/ or os/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

allowed=(
    os/autostart/Autostart.h
    os/crypto/AesGcm.h
    os/crypto/Crypto.h
    os/crypto/Ed25519.h
    os/crypto/X25519PrivateKey.h
    os/dispatch/Clock.h
    os/dispatch/Queue.h
    os/keystore/KeyStore.h
    os/net/Connection.h
    os/net/InterfaceKinds.h
    os/net/NetworkInterface.h
    os/net/TcpParameters.h
    os/settings/Arguments.h
    os/settings/BoundedJson.h
    os/settings/Settings.h
)

status=0
while IFS= read -r line; do
    header="${line#*#include \"}"
    header="${header%%\"*}"
    if [[ " ${allowed[*]} " != *" ${header} "* ]]; then
        echo "core/ may not include the implementation ${header}: ${line%%:*}" >&2
        status=1
    fi
done < <(git grep -n '#include "os/' -- 'core/*.h' 'core/*.cpp' || true)

# The platform layers sit below the core: from core/ they see only the base library.
base=(core/platform/ProgrammingError.h core/platform/MessageBytes.h core/messages/ProtocolError.h core/messages/Utf8.h)
while IFS= read -r line; do
    header="${line#*#include \"}"
    header="${header%%\"*}"
    if [[ " ${base[*]} " != *" ${header} "* ]]; then
        echo "os/ may include only the base library from core/, not ${header}: ${line%%:*}" >&2
        status=1
    fi
done < <(git grep -n '#include "core/' -- 'os/*.h' 'os/*.cpp' ':!os/standard/*' || true)

if upward="$(git grep -n -E '#include "(host|viewer)/' -- 'core/*' 'os/*')"; then
    echo "core/ and os/ may not include the programs' code:" >&2
    echo "${upward}" >&2
    status=1
fi
exit "${status}"

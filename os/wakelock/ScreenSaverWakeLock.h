#pragma once

#include "os/wakelock/DisplayWakeLock.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

// Keeps the display awake two ways, since a desktop may honour either: an inhibition through the
// session bus's org.freedesktop.ScreenSaver service (what desktop environments and their power managers
// listen to), and the X server's own screen saver suspended (XScreenSaverSuspend), which also holds off
// DPMS blanking. The lock counts as taken when either succeeded. Used on one thread; released at the
// latest when destroyed.
class ScreenSaverWakeLock final : public DisplayWakeLock {
public:
    // `displayName` as for an X connection (empty: $DISPLAY); `busAddress` absent: the session bus.
    ScreenSaverWakeLock(std::string applicationName, std::string reason, std::string displayName = {},
                        std::optional<std::string> busAddress = std::nullopt);
    ~ScreenSaverWakeLock() override;
    ScreenSaverWakeLock(const ScreenSaverWakeLock&) = delete;
    ScreenSaverWakeLock& operator=(const ScreenSaverWakeLock&) = delete;

    bool acquire() override;
    void release() override;

    // What is held, for the tests.
    bool inhibitsThroughBus() const { return cookie_.has_value(); }
    bool suspendsXScreenSaver() const { return suspended_; }

private:
    bool inhibit();
    void uninhibit();
    bool suspend(bool on);

    const std::string applicationName_;
    const std::string reason_;
    const std::string displayName_;
    const std::optional<std::string> busAddress_;
    std::optional<std::uint32_t> cookie_;
    bool suspended_ = false;
    // The bus and X connections live only while the lock is held: the bus inhibition ends with the
    // connection that made it, and so does the X suspension.
    struct Connections;
    std::unique_ptr<Connections> connections_;
};

} // namespace kestrova

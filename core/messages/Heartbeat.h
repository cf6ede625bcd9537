#pragma once

namespace kestrova::Heartbeat {

// Liveness times in seconds.
inline constexpr double interval = 1.0;
inline constexpr double viewerTimeout = 4.0;
inline constexpr double hostTimeout = 5.0;

} // namespace kestrova::Heartbeat

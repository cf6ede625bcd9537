#pragma once

#include "core/messages/ViewerStats.h"
#include "host/session/HostStatus.h"

#include <optional>
#include <string>

namespace kestrova::StatisticsLine {

// The host's line for one second, from the figures in `status` and the tiles refined in that second.
std::string host(const HostStatus& status, long long refined);

// The viewer's own figures; absent when they cover no frames or no time.
std::optional<std::string> viewer(const ViewerStats& stats);

} // namespace kestrova::StatisticsLine

#pragma once

#include "core/messages/ViewerStats.h"

#include <QString>
#include <optional>
#include <string>

namespace kestrova {

// The statistics overlay's lines for the viewer's figures over the last seconds, worked out without
// widgets.
struct StatsText {
    struct PictureSize {
        int width = 0;
        int height = 0;
    };
    struct Sound {
        double bufferedMilliseconds = 0;
        int dropouts = 0;
    };

    // Picture size and frame rate; link and data rate; decrypt and decode time per frame; the share of
    // exact tiles and the sound figures when known; the host's name. Joined by line feeds.
    static QString of(const ViewerStats& stats, std::optional<PictureSize> size,
                      const std::optional<std::string>& link, const std::string& host,
                      std::optional<Sound> sound, std::optional<double> exactRatio);

    static QString waiting();
};

} // namespace kestrova

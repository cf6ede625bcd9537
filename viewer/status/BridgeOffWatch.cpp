/*
 * Times an unbroken run of `off` probes; one probe without it clears the start time.
 */
#include "viewer/status/BridgeOffWatch.h"

namespace kestrova {

bool BridgeOffWatch::probe(bool off, double now, bool backdate) {
    if (!off) {
        since_.reset();
        return false;
    }
    if (!since_) {
        since_ = backdate ? now - 10 : now;
    }
    return now - *since_ >= hintDelay;
}

} // namespace kestrova

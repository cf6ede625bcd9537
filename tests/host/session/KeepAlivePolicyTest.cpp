/*
 * Checks the keep-alive decision as a table of cases, with no server, socket or running clock.
 * Each row gives a connection's stage, two ages in seconds and two flags; the loop turns the ages
 * into points in time before one fixed now, asks for the verdict and compares it by name with the
 * expected one.
 */
#include "host/session/KeepAlivePolicy.h"

#include <string>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using Stage = ConnectionStage;
using Verdict = KeepAlivePolicy::Verdict;

// Comparing words instead of enumerators makes a failed check print, say, "ping" against "expire".
std::string nameOf(Verdict verdict) {
    switch (verdict) {
    case Verdict::keep:
        return "keep";
    case Verdict::ping:
        return "ping";
    case Verdict::expire:
        return "expire";
    case Verdict::dropSilent:
        return "dropSilent";
    }
    // Reached only by a value without a case above; two such values would compare equal as "?", so
    // a new verdict needs its own case.
    return "?";
}

TEST(KeepAlivePolicy, DecidesFromStageAndTimes) {
    struct Case {
        std::string what;
        Stage stage;
        double sinceOpened;
        double sinceHeard;
        // Decides at the secured stage whether the age since opening counts: 10.5 seconds
        // undescribed expires, 30 described is still pinged.
        bool described;
        // While streaming, silence counts only with this set: 6 seconds then drops the connection,
        // while 90 without it still pings.
        bool streamHeartbeats;
        Verdict expected;
    };
    // Times are seconds before now; every limit is "more than", so a connection exactly at it stays.
    const Case cases[] = {
        {"new connection within its ten seconds", Stage::newConnection, 10, 10, false, false, Verdict::keep},
        {"new connection past its ten seconds", Stage::newConnection, 10.5, 10.5, false, false,
         Verdict::expire},
        {"new connection never pinged, even silent", Stage::newConnection, 8, 8, false, false, Verdict::keep},
        {"cursor channel within its ten seconds", Stage::realtimeWait, 10, 10, false, false, Verdict::keep},
        {"cursor channel past its ten seconds", Stage::realtimeWait, 11, 11, false, false, Verdict::expire},
        {"old viewer within its sixty seconds, never pinged", Stage::legacy, 60, 60, true, false,
         Verdict::keep},
        {"old viewer past its sixty seconds", Stage::legacy, 60.5, 1, true, false, Verdict::expire},
        {"secured, answering, not yet described", Stage::secured, 4, 1, false, false, Verdict::ping},
        {"secured, silent, not yet described", Stage::secured, 8, 5.5, false, false, Verdict::dropSilent},
        {"secured, still not described after ten seconds", Stage::secured, 10.5, 0, false, false,
         Verdict::expire},
        {"secured, described, waiting long for pairing", Stage::secured, 30, 5, true, false, Verdict::ping},
        {"secured, described, silent", Stage::secured, 30, 5.5, true, false, Verdict::dropSilent},
        {"pairing, answering", Stage::pairing, 100, 2, true, false, Verdict::ping},
        {"pairing, silent", Stage::pairing, 100, 6, true, false, Verdict::dropSilent},
        {"parked, answering", Stage::parked, 100, 5, true, false, Verdict::ping},
        {"parked, silent", Stage::parked, 100, 6, true, false, Verdict::dropSilent},
        {"streaming without heartbeats, silent for long", Stage::streaming, 100, 90, true, false,
         Verdict::ping},
        {"streaming with heartbeats, answering", Stage::streaming, 100, 1, true, true, Verdict::ping},
        {"streaming with heartbeats, silent", Stage::streaming, 100, 6, true, true, Verdict::dropSilent},
        {"cursor channel in use, silent for long", Stage::realtime, 1000, 1000, false, true, Verdict::keep},
    };
    // Larger than the longest age, 1000, so times stay positive; whole and half seconds subtract
    // exactly, so 5000 - 4990 is exactly 10 at a limit.
    const double now = 5000;
    for (const Case& c : cases) {
        // Filled by position: swapping the two times or the two flags would still compile.
        const KeepAlivePolicy::Facts facts{c.stage, now - c.sinceOpened, now - c.sinceHeard, c.described,
                                           c.streamHeartbeats};
        // A failed row doesn't stop the rest, and its description tells which one it was.
        EXPECT_EQ(nameOf(KeepAlivePolicy::verdict(facts, now)), nameOf(c.expected)) << c.what;
    }
}

} // namespace
} // namespace kestrova

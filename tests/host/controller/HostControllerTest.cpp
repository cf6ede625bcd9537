#include "tests/host/controller/ControllerHarness.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::ControllerHarness;

TEST(HostController, StartsListeningWithThePairingStoreOfTheHostsService) {
    ControllerHarness h;
    h.makeAndStart();
    EXPECT_EQ(h.pairingService, "com.tolvane.kestrova.pairing");
    EXPECT_EQ(h.pairingLabel, "Kestrova pairing key");
    EXPECT_EQ(h.listener().port, 47810);
    EXPECT_TRUE(h.listener().started);
}

} // namespace
} // namespace kestrova

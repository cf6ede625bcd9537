/*
 * Checks how LocalLinks turns kernel interface files and a list of addresses into the link names
 * shown to the user. The fixture builds a fake sysfs tree, and each test supplies its own
 * addresses, so a link appears when both sources agree. current() gives the ready links, and its
 * result is passed back to thunderboltWithoutBridge(), which tells whether a cable is plugged in
 * while no Thunderbolt link is ready.
 */
#include "viewer/status/LocalLinks.h"

#include "tests/fakes/FakeSysfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrova {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Address = InterfaceFacts::Address;

// Builds an address that counts as ready: up, running and not loopback. Tests that need a failing
// address change one of those flags on the copy they get back.
Address ipv4(const std::string& name, const std::string& address) {
    return {name, true, address, true, true, false};
}

Address ipv6(const std::string& name) {
    return {name, false, "fe80::1", true, true, false};
}

// A machine with every kind of link: a Thunderbolt port, wired Ethernet, Wi-Fi, loopback, a container
// bridge and a veth pair.
class LocalLinksTest : public ::testing::Test {
protected:
    // eth0 and wlan0 share a driver name, so the "wireless" folder is what sets their sysfs
    // entries apart as Wi-Fi and Ethernet. The Thunderbolt carrier starts at 1, meaning a cable is
    // present unless a test overwrites it.
    LocalLinksTest() {
        sysfs_.add("lo", 772, 1).write("lo", "flags", "0x9");
        sysfs_.add("eth0", 1, 2).device("eth0", "e1000e");
        sysfs_.add("wlan0", 1, 3).folder("wlan0", "wireless").device("wlan0", "e1000e");
        sysfs_.add("thunderbolt0", 1, 4)
            .device("thunderbolt0", "thunderbolt-net")
            .write("thunderbolt0", "carrier", "1");
        sysfs_.add("docker0", 1, 5).folder("docker0", "bridge");
        sysfs_.add("veth1a2b3c", 1, 6);
    }

    // The lambda owns its copy of the addresses, so the returned probe reports the same ones on
    // every call, even after the caller's vector is gone.
    LocalLinks links(std::vector<Address> addresses) {
        return LocalLinks(InterfaceFacts(sysfs_.net()), [addresses] { return addresses; });
    }

    test::FakeSysfs sysfs_;
};

// The input starts with Wi-Fi and gives eth0 two addresses, so the expected list proves both the
// fixed order and the merging of duplicates.
TEST_F(LocalLinksTest, ReadyLinksAreListedThunderboltEthernetWifiEachOnce) {
    const auto probe =
        links({ipv4("wlan0", "192.168.1.20"), ipv4("lo", "127.0.0.1"), ipv4("eth0", "10.0.0.2"),
               ipv4("eth0", "10.0.0.3"), ipv4("thunderbolt0", "169.254.3.4"), ipv4("docker0", "172.17.0.1"),
               ipv4("veth1a2b3c", "172.17.0.9")});
    EXPECT_THAT(probe.current(), ElementsAre("Thunderbolt Bridge", "Ethernet", "Wi-Fi"));
    EXPECT_FALSE(probe.thunderboltWithoutBridge(probe.current()));
}

TEST_F(LocalLinksTest, ContainerLinksLoopbackAndIpv6OnlyLinksAreNeverReady) {
    auto loopback = ipv4("lo", "127.0.0.1");
    loopback.loopback = true;
    const auto probe = links({ipv4("docker0", "172.17.0.1"), ipv4("veth1a2b3c", "172.17.0.9"), loopback,
                              ipv6("eth0"), ipv6("wlan0")});
    EXPECT_THAT(probe.current(), IsEmpty());
}

TEST_F(LocalLinksTest, AnAddressCountsOnlyOnALinkThatIsUpAndRunning) {
    auto down = ipv4("eth0", "10.0.0.2");
    down.up = false;
    auto noCarrier = ipv4("wlan0", "192.168.1.20");
    noCarrier.running = false;
    EXPECT_THAT(links({down, noCarrier}).current(), IsEmpty());
}

// docker0 is a bridge too but stays hidden; br0 differs by holding thunderbolt0 under brif, and
// its address then counts for the Thunderbolt link.
TEST_F(LocalLinksTest, ABridgeHoldingTheThunderboltPortIsTheThunderboltLink) {
    sysfs_.add("br0", 1, 7).folder("br0", "bridge").folder("br0", "brif/thunderbolt0");
    const auto probe = links({ipv4("br0", "169.254.9.9"), ipv4("wlan0", "192.168.1.20")});
    EXPECT_THAT(probe.current(), ElementsAre("Thunderbolt Bridge", "Wi-Fi"));
    EXPECT_FALSE(probe.thunderboltWithoutBridge(probe.current()));
}

TEST_F(LocalLinksTest, AThunderboltCarrierWithoutAnIpv4AddressIsABridgeThatIsOff) {
    const auto probe = links({ipv6("thunderbolt0"), ipv4("wlan0", "192.168.1.20")});
    EXPECT_THAT(probe.current(), ElementsAre("Wi-Fi"));
    EXPECT_TRUE(probe.thunderboltWithoutBridge(probe.current()));
}

// The port is still listed, with linkUp false. Without a carrier, a missing Thunderbolt address is
// no sign of a bridge that is off.
TEST_F(LocalLinksTest, WithoutACarrierNoCableIsPluggedIn) {
    sysfs_.write("thunderbolt0", "carrier", "0");
    const auto probe = links({ipv4("eth0", "10.0.0.2")});
    EXPECT_THAT(probe.thunderboltPorts(),
                ElementsAre(::testing::Field(&InterfaceFacts::ThunderboltPort::linkUp, false)));
    EXPECT_FALSE(probe.thunderboltWithoutBridge(probe.current()));
}

// The port has both carrier and address here, so the switch alone removes the link and makes the
// bridge count as off.
TEST_F(LocalLinksTest, PretendingTheBridgeIsOffHidesTheThunderboltLink) {
    auto probe = links({ipv4("thunderbolt0", "169.254.3.4"), ipv4("eth0", "10.0.0.2")});
    probe.setPretendBridgeOff(true);
    EXPECT_THAT(probe.current(), ElementsAre("Ethernet"));
    EXPECT_TRUE(probe.thunderboltWithoutBridge(probe.current()));
}

TEST_F(LocalLinksTest, AnEmptySysfsAndNoAddressesGiveNothing) {
    const LocalLinks probe(InterfaceFacts(sysfs_.net() / "missing"), [] { return std::vector<Address>{}; });
    EXPECT_THAT(probe.current(), IsEmpty());
    EXPECT_THAT(probe.thunderboltPorts(), IsEmpty());
    EXPECT_FALSE(probe.thunderboltWithoutBridge({}));
}

} // namespace
} // namespace kestrova

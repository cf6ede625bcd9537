/*
 * Checks InterfaceFacts against two kinds of input. Most tests fix the input themselves: they fill
 * a FakeSysfs tree, point an InterfaceFacts at its net() folder (or a folder below it) and compare
 * what describe() or thunderboltPorts() returns with literals, while the route test hands table
 * text straight to the static onLinkPrefixes(). The last test builds InterfaceFacts without a path
 * and asks about the running machine, so its expectations stay with loopback and adapt to whether
 * the machine has ::1.
 */
#include "os/net/InterfaceFacts.h"

#include "tests/fakes/FakeSysfs.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

using test::FakeSysfs;

TEST(InterfaceFacts, KindsFromSysfs) {
    FakeSysfs sysfs;
    // The last argument of add() is the index that describe() must return, so it has to agree with
    // the index column of the cases below.
    sysfs.add("lo", 772, 1).write("lo", "flags", "0x9");
    sysfs.add("eth0", 1, 2).device("eth0", "e1000e");
    sysfs.add("docker0", 1, 3).folder("docker0", "bridge");
    // Same second argument as eth0 but no device: that is enough to make the expected type other
    // instead of wiredEthernet.
    sysfs.add("veth1", 1, 4);
    // Three separate signs of wifi, one per interface: a wireless folder, a phy80211 folder, or a
    // DEVTYPE=wlan line in uevent. The first two carry the same driver as eth0, so the folder must
    // win over the driver. In wlx2 another line follows DEVTYPE, so the value has to end at the
    // newline.
    sysfs.add("wlan0", 1, 5).device("wlan0", "e1000e").folder("wlan0", "wireless");
    sysfs.add("wlp1", 1, 6).device("wlp1", "e1000e").folder("wlp1", "phy80211");
    sysfs.add("wlx2", 1, 7).write("wlx2", "uevent", "DEVTYPE=wlan\nINTERFACE=wlx2");
    sysfs.add("wwan0", 519, 8).write("wwan0", "uevent", "DEVTYPE=wwan");
    sysfs.add("thunderbolt0", 1, 9).device("thunderbolt0", "thunderbolt-net");
    // A bridge counts as Thunderbolt through its members: br0 has thunderbolt0 under brif and is
    // expected true, br1 has only eth0 and is expected false.
    sysfs.add("br0", 1, 10).folder("br0", "bridge").folder("br0", "brif/thunderbolt0");
    sysfs.add("br1", 1, 11).folder("br1", "bridge").folder("br1", "brif/eth0");
    // Nothing but the name sets this one apart from veth1, yet it is expected to count as
    // Thunderbolt.
    sysfs.add("bridge0", 1, 12);
    sysfs.add("tun0", 65534, 13);

    struct Case {
        std::string name;
        InterfaceType type;
        bool thunderbolt;
        unsigned index;
    };
    const Case cases[] = {
        {"lo", InterfaceType::loopback, false, 1},
        {"eth0", InterfaceType::wiredEthernet, false, 2},
        {"docker0", InterfaceType::other, false, 3},
        {"veth1", InterfaceType::other, false, 4},
        {"wlan0", InterfaceType::wifi, false, 5},
        {"wlp1", InterfaceType::wifi, false, 6},
        {"wlx2", InterfaceType::wifi, false, 7},
        {"wwan0", InterfaceType::cellular, false, 8},
        {"thunderbolt0", InterfaceType::wiredEthernet, true, 9},
        {"br0", InterfaceType::other, true, 10},
        {"br1", InterfaceType::other, false, 11},
        {"bridge0", InterfaceType::other, true, 12},
        {"tun0", InterfaceType::other, false, 13},
        {"missing0", InterfaceType::other, false, 0},
    };
    const InterfaceFacts facts(sysfs.net());
    for (const Case& c : cases) {
        // Compares the whole value, so a wrong flag or index fails as well as a wrong type. Case
        // keeps its fields in another order than NetworkInterface, hence the reshuffling. For
        // missing0, which has no entry, the result still carries the name, with index 0 and type
        // other.
        EXPECT_EQ(facts.describe(c.name), (NetworkInterface{c.name, c.index, c.type, c.thunderbolt}))
            << c.name;
    }
}

TEST(InterfaceFacts, NamesThatCannotBeInterfacesReadNothing) {
    FakeSysfs sysfs;
    sysfs.add("eth0", 772, 2);
    // Rooted one level below eth0 on purpose: from here ".." leads back to eth0's own folder, so a
    // name joined to the path unchecked could pick up index 2 instead of 0.
    const InterfaceFacts facts(sysfs.net() / "eth0" / "queues");
    // The last name has 16 characters, one more than Linux allows, since its limit of 16 includes
    // the terminating null.
    for (const std::string name : {"..", ".", "", "a/b", "muchtoolongname0"}) {
        const NetworkInterface described = facts.describe(name);
        EXPECT_EQ(described.type, InterfaceType::other) << name;
        EXPECT_EQ(described.index, 0U) << name;
    }
}

TEST(InterfaceFacts, ThunderboltPortsAndTheirLinks) {
    FakeSysfs sysfs;
    // Added before thunderbolt0 but expected after it, so the result must not follow creation
    // order. Name and index order agree here, and the test does not tell them apart.
    sysfs.add("thunderbolt1", 1, 4)
        .device("thunderbolt1", "thunderbolt-net")
        .write("thunderbolt1", "carrier", "0");
    sysfs.add("thunderbolt0", 1, 3)
        .device("thunderbolt0", "thunderbolt-net")
        .write("thunderbolt0", "carrier", "1");
    // Has a carrier too, so only its driver keeps it out of the list.
    sysfs.add("eth0", 1, 2).device("eth0", "e1000e").write("eth0", "carrier", "1");
    const auto ports = InterfaceFacts(sysfs.net()).thunderboltPorts();
    // Must stop the test on a mismatch, because the lines below index into the vector.
    ASSERT_EQ(ports.size(), 2U);
    EXPECT_EQ(ports[0].name, "thunderbolt0");
    EXPECT_TRUE(ports[0].linkUp);
    EXPECT_EQ(ports[1].name, "thunderbolt1");
    EXPECT_FALSE(ports[1].linkUp);
}

// A machine whose address came by DHCPv6 (a /128) on a link whose /64 is routed onto it, another link with
// its /64, a network behind a router, and the local, multicast and unreachable entries every table has.
TEST(InterfaceFacts, OnLinkPrefixesAreTheRoutesOntoALinkWithoutAGateway) {
    // Prefix lengths are hexadecimal: 80 is 128 and 40 is 64. The 20010db80077 row differs from
    // accepted ones by its flags ending in 0 instead of 1, and the last two rows are malformed,
    // one in shape and one in its digits; none of the three may appear in the result or stop the
    // parsing.
    const std::string table =
        "20010db8000000000000000000000010 80 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001       vb\n"
        "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000400 00000002 00000000 00000001       vb\n"
        "20010db8009900000000000000000000 30 00000000000000000000000000000000 00 "
        "fd000001000000000000000000000001 00000400 00000001 00000000 00000003       va\n"
        "fd000001000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001       va\n"
        "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000001 00000000 00000001       va\n"
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n"
        "00000000000000000000000000000001 80 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000000 00000003 00000000 80200001       lo\n"
        "fd000001000000000000000000000010 80 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000000 00000002 00000000 80200001       va\n"
        "ff000000000000000000000000000000 08 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000100 00000003 00000000 00000001       va\n"
        "20010db8007700000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000400 00000001 00000000 00000000       va\n"
        "not a route\n"
        "2001zzzz000000000000000000000000 40 00000000000000000000000000000000 00 "
        "00000000000000000000000000000000 00000400 00000001 00000000 00000001       va\n";
    // Results keep the table's order and use the short address form: fd000001 followed by zeros,
    // with length 40, becomes fd00:1::/64. The 20010db80099 row is left out because it names a
    // next hop.
    EXPECT_EQ(InterfaceFacts::onLinkPrefixes(table),
              (std::vector<std::string>{"2001:db8::10/128", "2001:db8::/64", "fd00:1::/64", "fe80::/64",
                                        "fd00:1::10/128"}));
    EXPECT_TRUE(InterfaceFacts::onLinkPrefixes("").empty());
}

TEST(InterfaceFacts, TheRealLoopback) {
    const InterfaceFacts facts;
    EXPECT_EQ(facts.describe("lo").type, InterfaceType::loopback);
    EXPECT_EQ(facts.interfaceHolding("127.0.0.1"), "lo");
    EXPECT_EQ(facts.interfaceHolding("127.0.0.2"), "lo");
    EXPECT_EQ(facts.interfaceHolding("192.0.2.1"), std::nullopt); // a documentation address nobody holds
    // Text that does not parse gives an empty result, the same as an address nobody holds.
    EXPECT_EQ(facts.interfaceHolding("not an address"), std::nullopt);
    bool sawLoopback = false;
    for (const auto& address : facts.addresses()) {
        if (address.address == "::1") {
            EXPECT_EQ(facts.interfaceHolding("::1"), "lo");
        }
        if (address.interfaceName == "lo" && address.isIPv4) {
            sawLoopback = true;
            EXPECT_EQ(address.address, "127.0.0.1");
            EXPECT_TRUE(address.up);
            EXPECT_TRUE(address.loopback);
        }
    }
    // Without this the loop would pass even if addresses() returned nothing.
    EXPECT_TRUE(sawLoopback);
    // Loopback's IPv6 address, where the system has one, is its own network of one.
    const auto networks = facts.ipv6Networks();
    const bool loopbackHasIPv6 = std::ranges::any_of(
        facts.addresses(), [](const InterfaceFacts::Address& address) { return address.address == "::1"; });
    // Counting, rather than searching, also catches the network being listed twice.
    EXPECT_EQ(std::ranges::count(networks, std::string("::1/128")), loopbackHasIPv6 ? 1 : 0);
    for (const std::string& network : networks) {
        EXPECT_NE(network.find('/'), std::string::npos) << network;
    }
}

} // namespace
} // namespace kestrova

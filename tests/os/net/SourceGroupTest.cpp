#include "os/net/SourceGroup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SourceGroup, IPv4AndAddressesOnTheHostsOwnLinksCountAloneOthersInIPv6UnderTheirSlash64) {
    // The host's own IPv6 networks, as its interfaces give them.
    const std::vector<std::string> own = {"fd00:1::10/64", "2001:db8:5::10/48", "fe80::10/64", "::1/128"};
    struct Case {
        const char* host;
        const char* group;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:127.0.0.2", "127.0.0.2"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        // Link-local: every machine of the link shares fe80::/64, so each counts alone, on its interface.
        {"fe80::66%veth0", "fe80::66%veth0"},
        {"fe80::77%veth0", "fe80::77%veth0"},
        {"fe80::66%eth1", "fe80::66%eth1"},
        {"fe80:0:0:0:0:0:0:66%veth0", "fe80::66%veth0"},
        // Inside a prefix the host has on a link, a /48 or longer.
        {"fd00:1::66", "fd00:1::66"},
        {"fd00:1::77", "fd00:1::77"},
        {"fd00:1:0:0:aaaa:bbbb:cccc:dddd", "fd00:1::aaaa:bbbb:cccc:dddd"},
        {"2001:db8:5:9::1", "2001:db8:5:9::1"},
        {"::1", "::1"},
        // Beyond the host's networks: the /64.
        {"fd00:2::66", "fd00:2::/64"},
        {"fd00:1:0:1::66", "fd00:1:0:1::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:6::1", "2001:db8:6::/64"},
        {"::2", "::/64"},
        {"memory", "memory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sourceGroup(c.host, own), c.group) << c.host;
    }
    // Without networks of its own, only link-local addresses count alone.
    EXPECT_EQ(sourceGroup("fd00:1::66"), "fd00:1::/64");
    EXPECT_EQ(sourceGroup("fe80::66%veth0"), "fe80::66%veth0");
}

TEST(SourceGroup, NetworksThatAreNotNetworksTakeInNothing) {
    const char* networks[] = {
        "fd00:1::10", "fd00:1::10/0", "fd00:1::10/129", "fd00:1::10/64x", "fd00:1::10/-1",
        "10.0.0.1/8", "/64",          "nonsense/64"};
    for (const char* network : networks) {
        const std::vector<std::string> own = {network};
        EXPECT_EQ(sourceGroup("fd00:1::66", own), "fd00:1::/64") << network;
    }
}

// A VPN client routes the whole internet onto its tunnel without a gateway (::/1 with 8000::/1, 2000::/4
// with 3000::/4); unique local addresses come as fc00::/7. None of them is a link the host shares.
TEST(SourceGroup, OwnNetworksWiderThanASiteDoNotMakeAddressesBeyondTheLinkCountAlone) {
    struct Case {
        const char* network;
        const char* host;
        const char* group;
    };
    const Case cases[] = {
        {"::/1", "2001:db8:1:2::66", "2001:db8:1:2::/64"},
        {"8000::/1", "fd00:2::66", "fd00:2::/64"},
        {"2000::/4", "2001:db8:1:2::66", "2001:db8:1:2::/64"},
        {"3000::/4", "3fff:1:2:3::66", "3fff:1:2:3::/64"},
        {"fc00::/7", "fd00:2::66", "fd00:2::/64"},
        {"2001:db8::/47", "2001:db8:1:2::66", "2001:db8:1:2::/64"},
        // A site's prefix and a link's still do.
        {"2001:db8:1::/48", "2001:db8:1:2::66", "2001:db8:1:2::66"},
        {"fd00:2::/64", "fd00:2::66", "fd00:2::66"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> own = {c.network};
        EXPECT_EQ(sourceGroup(c.host, own), c.group) << c.network;
    }
}

} // namespace
} // namespace kestrova

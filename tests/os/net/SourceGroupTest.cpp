#include "os/net/SourceGroup.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(SourceGroup, IPv4IsItsOwnGroupAndIPv6CountsUnderItsSlash64) {
    struct Case {
        const char* host;
        const char* group;
    };
    const Case cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"::ffff:127.0.0.2", "127.0.0.2"},
        {"::ffff:192.168.1.20", "192.168.1.20"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
        {"::1", "::/64"},
        {"fe80::1%eth0", "fe80::/64%eth0"},
        {"fe80::2%eth1", "fe80::/64%eth1"},
        {"memory", "memory"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sourceGroup(c.host), c.group) << c.host;
    }
}

} // namespace
} // namespace kestrova

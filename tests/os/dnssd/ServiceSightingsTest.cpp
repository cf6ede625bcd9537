/*
 * Feeds appearances and disappearances into the sightings by hand and checks the merged list. Each
 * report names an instance, an interface and an address family, and the returned bool says whether
 * the visible list changed. Families are counted behind an interface and do not show in the
 * entries themselves.
 */
#include "os/dnssd/ServiceSightings.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

const ServiceInstance studio{"Studio", "_imacvessa._tcp", "local"};
const ServiceInstance desk{"Desk", "_imacvessa._tcp", "local"};
constexpr int ipv4 = 0;
constexpr int ipv6 = 1;

// Reduces the entries to names and interface numbers, keeping their order, so that one comparison
// checks grouping and order together.
std::vector<std::pair<std::string, std::vector<int>>> listed(const ServiceSightings& sightings) {
    std::vector<std::pair<std::string, std::vector<int>>> list;
    for (const auto& entry : sightings.entries()) {
        list.emplace_back(entry.service.name, entry.interfaces);
    }
    return list;
}

TEST(ServiceSightings, OneEntryPerInstanceWithItsInterfacesInArrivalOrder) {
    ServiceSightings sightings;
    EXPECT_TRUE(sightings.appeared(studio, 3, ipv4));
    EXPECT_TRUE(sightings.appeared(desk, 1, ipv4));
    EXPECT_TRUE(sightings.appeared(studio, 1, ipv6));
    EXPECT_FALSE(sightings.appeared(studio, 3, ipv6)) << "another family on a known interface";
    EXPECT_FALSE(sightings.appeared(studio, 3, ipv4)) << "seen already";
    using List = std::vector<std::pair<std::string, std::vector<int>>>;
    // Studio shows {3, 1} because interface 3 came first; the numbers are not sorted.
    EXPECT_EQ(listed(sightings), (List{{"Studio", {3, 1}}, {"Desk", {1}}}));

    // An interface stays while any family still shows the instance there.
    EXPECT_FALSE(sightings.disappeared(studio, 3, ipv4));
    EXPECT_EQ(listed(sightings), (List{{"Studio", {3, 1}}, {"Desk", {1}}}));
    EXPECT_TRUE(sightings.disappeared(studio, 3, ipv6));
    EXPECT_EQ(listed(sightings), (List{{"Studio", {1}}, {"Desk", {1}}}));
    EXPECT_FALSE(sightings.disappeared(studio, 7, ipv4)) << "never seen there";
    // Interface 1 was Studio's last, so the whole entry goes, and a further disappearance of it
    // reports no change.
    EXPECT_TRUE(sightings.disappeared(studio, 1, ipv6));
    EXPECT_EQ(listed(sightings), (List{{"Desk", {1}}}));
    EXPECT_FALSE(sightings.disappeared(studio, 1, ipv6));

    // Back again, it comes last.
    EXPECT_TRUE(sightings.appeared(studio, 2, ipv4));
    EXPECT_EQ(listed(sightings), (List{{"Desk", {1}}, {"Studio", {2}}}));
}

TEST(ServiceSightings, InstancesDifferByTypeAndDomainToo) {
    ServiceSightings sightings;
    EXPECT_TRUE(sightings.appeared(studio, 1, ipv4));
    // Same name, type and interface as before; the domain alone makes it a second entry.
    EXPECT_TRUE(sightings.appeared({"Studio", "_imacvessa._tcp", "example.org"}, 1, ipv4));
    EXPECT_EQ(sightings.entries().size(), 2U);
}

} // namespace
} // namespace kestrova

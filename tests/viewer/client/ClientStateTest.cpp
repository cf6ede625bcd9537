/*
 * Pins down two value-level rules of the viewer client: when two client states count as equal, and
 * how network links are ordered from fastest to slowest, a lower rank being better. The ranking is
 * approached in three steps: hand-built interfaces, interfaces described from a fake sysfs tree by
 * InterfaceFacts, and whole browse results, where the best interface stands for its result. The
 * tests share no state and need no queue or network.
 */
#include "viewer/client/ClientState.h"

#include "os/net/InterfaceFacts.h"
#include "tests/fakes/FakeSysfs.h"
#include "viewer/client/LinkRank.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(ClientState, StatesAreEqualOnlyWithTheSameCaseAndPayloads) {
    // Entries must differ pairwise, in case or in payload: a repeated entry would compare equal at
    // two different indices and fail the loop below.
    const std::vector<ClientState> distinct = {
        ClientState::connecting("Studio", std::nullopt),
        ClientState::connecting("Studio", "Ethernet"),
        ClientState::connecting("Desk", "Ethernet"),
        ClientState::pairing("Studio"),
        ClientState::paired("Studio"),
        ClientState::streaming("Studio", "Ethernet"),
        ClientState::streaming("Studio", std::nullopt),
        ClientState::stopped("Studio", Goodbye::Reason::paused),
        ClientState::stopped("Studio", Goodbye::Reason::quitting),
        ClientState::lost("Studio", "The host closed the connection"),
        ClientState::lost("Studio", "The host stopped responding"),
        ClientState::refused("Studio", "Declined"),
        ClientState::refused("Studio", "Busy"),
        ClientState::hostTooOld("Studio"),
        ClientState::searching(),
    };
    // Visits each pair in both orders and each state against itself, so equality is also checked
    // for symmetry and reflexivity.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j)
                << distinct[i].description() << " / " << distinct[j].description();
        }
    }
    EXPECT_EQ(ClientState::stopped("Studio", Goodbye::Reason::quitting).description(),
              "stopped(Studio, quitting)");
    EXPECT_EQ(ClientState::connecting("Studio", "Wi-Fi").description(), "connecting(Studio, Wi-Fi)");
}

TEST(LinkRank, RanksEachKindOfLink) {
    struct Case {
        NetworkInterface interface;
        int rank;
    };
    // bridge0 and tun0 differ only in name, yet rank 0 and 2: for type other without the
    // Thunderbolt flag, the name decides.
    const std::vector<Case> cases = {
        {{"bridge0", 0, InterfaceType::other, false}, 0},
        {{"thunderbolt0", 0, InterfaceType::other, true}, 0},
        {{"lo", 0, InterfaceType::loopback, false}, 0},
        {{"eth0", 0, InterfaceType::wiredEthernet, false}, 1},
        {{"tun0", 0, InterfaceType::other, false}, 2},
        {{"wlan0", 0, InterfaceType::wifi, false}, 3},
        {{"wwan0", 0, InterfaceType::cellular, false}, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LinkRank::of(c.interface), c.rank) << c.interface.name;
    }
}

// The ranks of links as the system describes them: bridges of containers and virtual machines and veth
// pairs are no wired Ethernet.
TEST(LinkRank, RanksTheSystemsInterfacesByWhatTheyAre) {
    test::FakeSysfs sysfs;
    sysfs.add("lo", 772, 1);
    sysfs.add("eth0", 1, 2).device("eth0", "e1000e");
    sysfs.add("docker0", 1, 3).folder("docker0", "bridge");
    sysfs.add("virbr0", 1, 4).folder("virbr0", "bridge");
    sysfs.add("veth1a2b", 1, 5);
    // Has the same driver as eth0, so only the wireless folder can move it from rank 1 to rank 3.
    sysfs.add("wlan0", 1, 6).device("wlan0", "e1000e").folder("wlan0", "wireless");
    sysfs.add("wwan0", 519, 7).write("wwan0", "uevent", "DEVTYPE=wwan");
    sysfs.add("thunderbolt0", 1, 8).device("thunderbolt0", "thunderbolt-net");
    // A bridge like docker0, but with thunderbolt0 as a member, which lifts it from rank 2 to rank
    // 0.
    sysfs.add("br0", 1, 9).folder("br0", "bridge").folder("br0", "brif/thunderbolt0");
    const InterfaceFacts facts(sysfs.net());
    const std::vector<std::pair<std::string, int>> cases = {
        {"lo", 0},     {"thunderbolt0", 0}, {"br0", 0},   {"eth0", 1},  {"docker0", 2},
        {"virbr0", 2}, {"veth1a2b", 2},     {"wlan0", 3}, {"wwan0", 4},
    };
    for (const auto& [name, rank] : cases) {
        EXPECT_EQ(LinkRank::of(facts.describe(name)), rank) << name;
    }
}

TEST(LinkRank, AResultRanksByItsFastestInterfaceAndTheFirstResultWinsTies) {
    const NetworkInterface wifi{"wlan0", 0, InterfaceType::wifi, false};
    const NetworkInterface ethernet{"eth0", 0, InterfaceType::wiredEthernet, false};
    const NetworkInterface otherEthernet{"eth1", 0, InterfaceType::wiredEthernet, false};
    const NetworkInterface bridge{"bridge0", 0, InterfaceType::other, false};
    // The ranks here are 3, 1 and 1: Wi-Fi loses although listed first, and eth0 beats eth1 by
    // coming earlier.
    const BrowseResult both{ServiceInstance{"Studio", "_imacvessa._tcp"}, {wifi, ethernet, otherEthernet}};
    EXPECT_EQ(LinkRank::best(both).rank, 1);
    EXPECT_EQ(LinkRank::best(both).interface, ethernet);
    // Without interfaces the rank is 5, one worse than cellular, so such a result loses to one
    // with a known link.
    const BrowseResult none{ServiceInstance{"Bare", "_imacvessa._tcp"}, {}};
    EXPECT_EQ(LinkRank::best(none).rank, 5);
    EXPECT_FALSE(LinkRank::best(none).interface);

    const BrowseResult first{ServiceInstance{"First", "_imacvessa._tcp"}, {ethernet}};
    const BrowseResult second{ServiceInstance{"Second", "_imacvessa._tcp"}, {otherEthernet}};
    const BrowseResult bridged{ServiceInstance{"Bridged", "_imacvessa._tcp"}, {wifi, bridge}};
    // The ranks are 5, 1 and 1, so the earlier of the tied results wins, at index 1; with the
    // bridged result last they are 5, 1 and 0, giving index 2.
    EXPECT_EQ(LinkRank::fastest(std::vector{none, first, second}), 1U);
    EXPECT_EQ(LinkRank::fastest(std::vector{none, first, bridged}), 2U);
    // A lone result is still chosen even though it names no interface.
    EXPECT_EQ(LinkRank::fastest(std::vector{none}), 0U);
    EXPECT_FALSE(LinkRank::fastest(std::vector<BrowseResult>{}));
}

} // namespace
} // namespace kestrova

/*
 * Checks the label that linkName gives a network interface, first from hand-filled records and
 * then through InterfaceFacts reading a folder tree. A bridge or Thunderbolt match comes before
 * the type, the type then decides among the known labels, and the interface's own name is the
 * fallback.
 */
#include "core/channel/LinkName.h"

#include "os/net/InterfaceFacts.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

TEST(LinkName, ByKindWithThunderboltFirst) {
    struct Case {
        NetworkInterface interface;
        const char* name;
    };
    // Order matters here: bridge100 has the Wi-Fi type and still gets the bridge label. A familiar
    // prefix is not enough for Ethernet, since en5 of type other keeps its own name.
    const Case cases[] = {
        {{"bridge0", 9, InterfaceType::other, false}, "Thunderbolt Bridge"}, // by its name alone
        {{"bridge100", 9, InterfaceType::wifi, false}, "Thunderbolt Bridge"},
        {{"thunderbolt0", 5, InterfaceType::wiredEthernet, true}, "Thunderbolt Bridge"},
        {{"br0", 6, InterfaceType::other, true}, "Thunderbolt Bridge"},
        {{"wlan0", 3, InterfaceType::wifi, false}, "Wi-Fi"},
        {{"enp3s0", 2, InterfaceType::wiredEthernet, false}, "Ethernet"},
        {{"lo", 1, InterfaceType::loopback, false}, "This Mac"},
        {{"wwan0", 7, InterfaceType::cellular, false}, "wwan0"},
        {{"en5", 8, InterfaceType::other, false}, "en5"},
        {{"docker0", 4, InterfaceType::other, false}, "docker0"},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(linkName(row.interface), row.name) << row.interface.name;
    }
}

// From the system's own facts, read under a sysfs root of the test's making.
TEST(LinkName, FromInterfaceFacts) {
    test::TempFolder root;
    const auto add = [&](const std::string& name, const std::string& type) {
        fs::create_directories(root.path() / name);
        std::ofstream(root.path() / name / "type") << type << "\n";
        std::ofstream(root.path() / name / "ifindex") << "3\n";
    };
    // The eth0, wlp2s0 and veth7 entries share type 1, so only the device and wireless subfolders
    // tell them apart; veth7 has neither and keeps its name.
    add("lo", "772");
    add("eth0", "1");
    fs::create_directories(root.path() / "eth0" / "device");
    add("wlp2s0", "1");
    fs::create_directories(root.path() / "wlp2s0" / "wireless");
    add("bridge0", "1");
    add("veth7", "1");

    const InterfaceFacts facts(root.path());
    EXPECT_EQ(linkName("lo", facts), "This Mac");
    EXPECT_EQ(linkName("eth0", facts), "Ethernet");
    EXPECT_EQ(linkName("wlp2s0", facts), "Wi-Fi");
    EXPECT_EQ(linkName("bridge0", facts), "Thunderbolt Bridge");
    EXPECT_EQ(linkName("veth7", facts), "veth7");
    // No folder exists for this one, and the name comes back instead of an error.
    EXPECT_EQ(linkName("missing1", facts), "missing1");
}

} // namespace
} // namespace kestrova

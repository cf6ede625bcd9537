/*
 * Checks where the computer's name comes from: the pretty name on the bus, then the one in the
 * machine-info file, then the host name, and no name if none of them gives one. A fixture points
 * these sources at a temporary folder and a fixed host name, so results don't depend on the
 * machine. Bus tests run a private bus with a fake service on it. The parser of the file's values
 * and the kernel's host name are tested on their own.
 */
#include "os/computername/MachineInfo.h"
#include "os/computername/SystemComputerName.h"
#include "tests/fakes/FakeHostnamed.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <dbus/dbus.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace kestrova {
namespace {

TEST(MachineInfo, ReadsShellStyleValues) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // The rules covered: the last assignment wins, the key must match as a whole, blanks around
    // the key and value and a carriage return are dropped, and a backslash escapes inside double
    // quotes or outside quotes. A key with nothing after the equals sign gives an empty text,
    // while a missing key gives no value.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=Studio\n", "Studio"},
        {"PRETTY_HOSTNAME=\"Anna's Workstation\"\n", "Anna's Workstation"},
        {"PRETTY_HOSTNAME='Say \"hi\"'\n", "Say \"hi\""},
        {"PRETTY_HOSTNAME=\"a \\\"b\\\" \\\\ c\"", "a \"b\" \\ c"},
        {"PRETTY_HOSTNAME=Two\\ words", "Two words"},
        {"# PRETTY_HOSTNAME=Commented\nCHASSIS=desktop\n", std::nullopt},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Last\n", "Last"},
        {"PRETTY_HOSTNAME_X=Other\n", std::nullopt},
        {"  PRETTY_HOSTNAME = \"Spaced\"  \r\n", "Spaced"},
        {"PRETTY_HOSTNAME=\n", ""},
        {"PRETTY_HOSTNAME=\"Caf\xC3\xA9\"", "Caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MachineInfo::value(c.text, "PRETTY_HOSTNAME"), c.expected) << c.text;
    }
}

void write(const std::filesystem::path& path, const std::string& text) {
    // The stream is a temporary, so the file is closed and complete when this statement ends.
    // Earlier content is replaced.
    std::ofstream(path) << text;
}

class ComputerNameSources : public ::testing::Test {
protected:
    SystemComputerName::Sources sources(std::optional<std::string> hostName) {
        SystemComputerName::Sources s;
        // Nothing listens here: the bus gives no answer.
        s.busAddress = "unix:path=" + (folder / "no-bus").string();
        // This file does not exist until a test writes it, so at first the source has nothing to
        // give.
        s.machineInfo = folder / "machine-info";
        s.hostName = [hostName] { return hostName; };
        return s;
    }

    test::TempFolder folder;
};

TEST_F(ComputerNameSources, MachineInfoThenHostNameThenNone) {
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "box");
    EXPECT_EQ(SystemComputerName(sources(std::nullopt)).current(), std::nullopt);
    // An empty host name counts as no name, and so does an empty pretty name in the file below.
    EXPECT_EQ(SystemComputerName(sources("")).current(), std::nullopt);
    write(folder / "machine-info", "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "box");
    write(folder / "machine-info", "PRETTY_HOSTNAME=\"Anna's Mac\"\n");
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "Anna's Mac");
}

TEST(KernelHostName, MatchesGethostname) {
    // One byte less than the buffer is offered, so the text stays terminated even if the name is
    // cut.
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(SystemComputerName::kernelHostName(), std::string(name));
}

using test::PrivateBus;

TEST_F(ComputerNameSources, ThePrettyNameOnTheBusComesFirst) {
    PrivateBus bus(folder.path());
    ASSERT_TRUE(bus.running());
    write(folder / "machine-info", "PRETTY_HOSTNAME=FromFile\n");
    auto s = sources("box");
    s.busAddress = bus.address;
    // The service is not running and is not started for us: the file answers.
    EXPECT_EQ(SystemComputerName(s).current(), "FromFile");
    {
        // The scope ends this service before the next one starts on the same bus.
        test::FakeHostnamed hostnamed(bus.address, "Anna\xE2\x80\x99s Workstation");
        EXPECT_EQ(SystemComputerName(s).fromBus(), "Anna\xE2\x80\x99s Workstation");
        EXPECT_EQ(SystemComputerName(s).current(), "Anna\xE2\x80\x99s Workstation");
    }
    {
        // An empty name from a running service does not win; the search goes on to the file.
        test::FakeHostnamed hostnamed(bus.address, "");
        EXPECT_EQ(SystemComputerName(s).current(), "FromFile");
    }
}

} // namespace
} // namespace kestrova

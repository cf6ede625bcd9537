#include "os/computername/MachineInfo.h"
#include "os/computername/SystemComputerName.h"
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
    std::ofstream(path) << text;
}

class ComputerNameSources : public ::testing::Test {
protected:
    SystemComputerName::Sources sources(std::optional<std::string> hostName) {
        SystemComputerName::Sources s;
        // Nothing listens here: the bus gives no answer.
        s.busAddress = "unix:path=" + (folder / "no-bus").string();
        s.machineInfo = folder / "machine-info";
        s.hostName = [hostName] { return hostName; };
        return s;
    }

    test::TempFolder folder;
};

TEST_F(ComputerNameSources, MachineInfoThenHostNameThenNone) {
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "box");
    EXPECT_EQ(SystemComputerName(sources(std::nullopt)).current(), std::nullopt);
    EXPECT_EQ(SystemComputerName(sources("")).current(), std::nullopt);
    write(folder / "machine-info", "PRETTY_HOSTNAME=\n");
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "box");
    write(folder / "machine-info", "PRETTY_HOSTNAME=\"Anna's Mac\"\n");
    EXPECT_EQ(SystemComputerName(sources("box")).current(), "Anna's Mac");
}

TEST(KernelHostName, MatchesGethostname) {
    char name[256] = {};
    ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
    EXPECT_EQ(SystemComputerName::kernelHostName(), std::string(name));
}

// A private bus daemon on a socket of its own (no network), started and ended by the test.
class PrivateBus {
public:
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::string socket = (folder / "bus").string();
        address = "unix:path=" + socket;
        const std::string addressArgument = "--address=" + address;
        const char* argv[] = {"dbus-daemon", "--session",   addressArgument.c_str(),
                              "--nofork",    "--nopidfile", nullptr};
        if (::posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 1000 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return pid_ > 0; }

    std::string address;

private:
    pid_t pid_ = -1;
};

// Answers Properties.Get for org.freedesktop.hostname1's PrettyHostname, as systemd-hostnamed does.
class FakeHostnamed {
public:
    FakeHostnamed(const std::string& address, std::string prettyName) : pretty_(std::move(prettyName)) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
            dbus_bus_request_name(connection_, "org.freedesktop.hostname1", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                                  &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            ADD_FAILURE() << "could not own the name: " << (error.message ? error.message : "");
        }
        dbus_error_free(&error);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHostnamed() {
        stop_ = true;
        thread_.join();
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }

private:
    void serve() {
        while (!stop_ && dbus_connection_read_write(connection_, 20)) {
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.DBus.Properties", "Get")) {
                    DBusMessage* reply = dbus_message_new_method_return(message);
                    DBusMessageIter top;
                    DBusMessageIter variant;
                    dbus_message_iter_init_append(reply, &top);
                    dbus_message_iter_open_container(&top, DBUS_TYPE_VARIANT, "s", &variant);
                    const char* text = pretty_.c_str();
                    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &text);
                    dbus_message_iter_close_container(&top, &variant);
                    dbus_connection_send(connection_, reply, nullptr);
                    dbus_connection_flush(connection_);
                    dbus_message_unref(reply);
                }
                dbus_message_unref(message);
            }
        }
    }

    std::string pretty_;
    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ComputerNameSources, ThePrettyNameOnTheBusComesFirst) {
    PrivateBus bus(folder.path());
    ASSERT_TRUE(bus.running());
    write(folder / "machine-info", "PRETTY_HOSTNAME=FromFile\n");
    auto s = sources("box");
    s.busAddress = bus.address;
    // The service is not running and is not started for us: the file answers.
    EXPECT_EQ(SystemComputerName(s).current(), "FromFile");
    {
        FakeHostnamed hostnamed(bus.address, "Anna\xE2\x80\x99s Workstation");
        EXPECT_EQ(SystemComputerName(s).fromBus(), "Anna\xE2\x80\x99s Workstation");
        EXPECT_EQ(SystemComputerName(s).current(), "Anna\xE2\x80\x99s Workstation");
    }
    {
        FakeHostnamed hostnamed(bus.address, "");
        EXPECT_EQ(SystemComputerName(s).current(), "FromFile");
    }
}

} // namespace
} // namespace kestrova

/*
 * Builds a throwaway tree of network interface entries under the temporary directory, for code
 * that reads them from a path. The constructor lays out empty interface and driver folders, and
 * the destructor removes the whole tree. add() comes first for an interface, because write() does
 * not create the folder it writes into. The building calls return the object, so they can be
 * chained.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace kestrova::test {

// A folder laid out like /sys/class/net.
class FakeSysfs {
public:
    FakeSysfs() {
        // The process id keeps test processes that run side by side apart. Within one process the
        // path is the same each time, so only one object may live at once.
        root_ = std::filesystem::temp_directory_path() / ("kestrova-sysfs-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "net");
        std::filesystem::create_directories(root_ / "drivers" / "thunderbolt-net");
        std::filesystem::create_directories(root_ / "drivers" / "e1000e");
    }
    ~FakeSysfs() { std::filesystem::remove_all(root_); }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    std::filesystem::path net() const { return root_ / "net"; }

    FakeSysfs& add(const std::string& name, int type, int index) {
        std::filesystem::create_directories(net() / name);
        write(name, "type", std::to_string(type));
        write(name, "ifindex", std::to_string(index));
        write(name, "flags", "0x1003");
        return *this;
    }
    FakeSysfs& write(const std::string& name, const std::string& file, const std::string& text) {
        std::ofstream(net() / name / file) << text << "\n";
        return *this;
    }
    FakeSysfs& folder(const std::string& name, const std::string& sub) {
        std::filesystem::create_directories(net() / name / sub);
        return *this;
    }
    // A `device` folder whose driver is `driver`.
    FakeSysfs& device(const std::string& name, const std::string& driver) {
        folder(name, "device");
        // The link resolves only for the two driver folders the constructor made. A second call
        // for the same interface throws, as the link already exists.
        std::filesystem::create_directory_symlink(root_ / "drivers" / driver,
                                                  net() / name / "device" / "driver");
        return *this;
    }

private:
    std::filesystem::path root_;
};

} // namespace kestrova::test

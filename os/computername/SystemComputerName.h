#pragma once

#include "os/computername/ComputerName.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrova {

// The computer name as the desktop shows it: the pretty host name that systemd-hostnamed serves on
// the system bus (org.freedesktop.hostname1), else PRETTY_HOSTNAME from /etc/machine-info (where that
// service keeps it; read directly when the service is not running), else the kernel's host name. An
// empty value counts as none. The bus is asked without starting the service and waits briefly, so a
// machine without it costs little.
class SystemComputerName final : public ComputerName {
public:
    struct Sources {
        // The bus hostnamed is on; absent: the system bus.
        std::optional<std::string> busAddress;
        std::filesystem::path machineInfo = "/etc/machine-info";
        std::function<std::optional<std::string>()> hostName = kernelHostName;
        // How long the bus may take to answer, in milliseconds.
        int busTimeout = 250;
    };

    SystemComputerName() : SystemComputerName(Sources()) {}
    explicit SystemComputerName(Sources sources) : sources_(std::move(sources)) {}

    std::optional<std::string> current() override;

    // gethostname; absent on failure.
    static std::optional<std::string> kernelHostName();

    // Each source alone (absent: no answer or an empty one).
    std::optional<std::string> fromBus() const;
    std::optional<std::string> fromMachineInfo() const;

private:
    Sources sources_;
};

} // namespace kestrova

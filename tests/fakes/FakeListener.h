#pragma once

#include "os/net/Listener.h"
#include "os/net/TcpParameters.h"

#include <cstdint>
#include <optional>

namespace kestrova::test {

// A listener the test feeds connections into, or makes fail.
class FakeListener : public Listener {
public:
    void start(Queue& /*queue*/) override { started = true; }
    void cancel() override { cancelled = true; }

    std::uint16_t port = 0;
    TcpParameters parameters;
    std::optional<Service> service;
    bool started = false;
    bool cancelled = false;
};

} // namespace kestrova::test

#pragma once

#include "os/dnssd/AvahiAdvertiser.h"
#include "os/net/Listener.h"
#include "os/net/TcpListener.h"

#include <memory>

namespace kestrova {

// A TCP listener on every address (IPv6 and IPv4, or IPv4 alone) that advertises its service through
// Avahi while it listens. Runs on a SerialQueue.
class AdvertisedListener final : public Listener {
public:
    // Binds at once; throws NetworkError.
    AdvertisedListener(std::uint16_t port, const TcpParameters& parameters, std::optional<Service> service,
                       TcpListener::Scope scope = TcpListener::Scope::everyAddress);

    void start(Queue& queue) override;
    void cancel() override;

    std::uint16_t port() const { return tcp_.port(); }

    // The maker for the program: every address.
    static Maker maker();

private:
    TcpListener tcp_;
    std::optional<Service> service_;
    std::unique_ptr<AvahiAdvertiser> advertiser_;
};

} // namespace kestrova

/*
 * Pairs a TcpListener with an optional AvahiAdvertiser. The listener's connections and failures
 * pass on to the owner's handlers, and a failure or cancel() also releases the advertiser, which
 * withdraws the service.
 */
#include "os/dnssd/AdvertisedListener.h"

#include "os/dnssd/ServiceName.h"

namespace kestrova {

AdvertisedListener::AdvertisedListener(std::uint16_t port, const TcpParameters& parameters,
                                       std::optional<Service> service, TcpListener::Scope scope)
    : tcp_(port, parameters, scope), service_(std::move(service)) {}

void AdvertisedListener::start(Queue& queue) {
    tcp_.onNewConnection = [this](std::shared_ptr<Connection> connection) {
        if (onNewConnection) {
            onNewConnection(std::move(connection));
        }
    };
    tcp_.onFailed = [this](const NetworkError& error) {
        // A listener that stopped accepting must not be found any more.
        advertiser_.reset();
        if (onFailed) {
            onFailed(error);
        }
    };
    tcp_.start(queue);
    // The port is read back from the listener, not kept from the constructor, so the advertisement
    // names the port the listener reports. Without a service nothing is advertised and the
    // listener still starts.
    if (service_) {
        advertiser_ = std::make_unique<AvahiAdvertiser>(
            queue,
            AvahiAdvertiser::Service{ServiceName::fitting(service_->name), service_->type, tcp_.port()});
        advertiser_->start();
    }
}

void AdvertisedListener::cancel() {
    tcp_.cancel();
    advertiser_.reset();
}

Listener::Maker AdvertisedListener::maker() {
    return [](std::uint16_t port, const TcpParameters& parameters, const std::optional<Service>& service) {
        return std::make_unique<AdvertisedListener>(port, parameters, service);
    };
}

} // namespace kestrova

/*
 * Runs a real VessaClient against real sockets, Avahi, clock and crypto, with a freshly generated
 * identity for each object. The client exists only after start(), and it is made, started and
 * released on its own queue, where its delegate is also called.
 */
#include "tests/viewer/client/SessionViewer.h"

#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dnssd/AvahiBrowser.h"
#include "os/dnssd/NetworkConnections.h"

namespace kestrova::test {

SessionViewer::SessionViewer(const std::filesystem::path& folder, std::optional<std::uint16_t> port)
    : settings_(folder / "viewer.json", Arguments(), {}), port_(port) {
    // Made in the body because settings_ is declared after store and so does not exist yet when
    // store is initialised.
    store = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true, settings_,
                                           "pairedHosts");
}

SessionViewer::~SessionViewer() {
    // Released here, while the clock, interfaces and thread pool that the environment points to
    // still exist.
    queue.sync([&] { client.reset(); });
}

void SessionViewer::start() {
    VessaClient::Environment environment;
    environment.clock = &clock_;
    environment.crypto = &systemCrypto();
    environment.parallel = &parallel_;
    environment.makeConnection = &NetworkConnections::make;
    environment.makeBrowser = AvahiBrowser::maker();
    environment.interfaces = &interfaces_;
    Hello hello;
    hello.pixelWidth = 1280;
    hello.pixelHeight = 800;
    hello.scale = 1;
    hello.widthMM = 600;
    hello.heightMM = 375;
    hello.name = "Desk";
    hello.features =
        ViewerFeatures{ViewerFeatures::secure, ViewerFeatures::goodbye, ViewerFeatures::heartbeat};
    hello.viewerBuild = 100;
    ClientOptions options;
    // Without a port the options keep their defaults, which leaves the client to browse.
    if (port_) {
        options.host = "127.0.0.1";
        options.port = *port_;
    }
    queue.sync([&] {
        client = VessaClient::make(queue, options, hello, store, environment);
        client->setDelegate(delegate);
        client->start();
    });
}

std::size_t SessionViewer::codesShown() {
    return read([&] { return delegate->codes.size(); });
}

} // namespace kestrova::test

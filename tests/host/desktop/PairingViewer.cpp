/*
 * Runs a VessaClient on a private queue against a host on this machine. The constructor prepares
 * the key and the pairing store, start() builds the client with them, and the delegate records the
 * codes it is shown. Creating, reading and releasing all go through the queue, so they do not
 * overlap with other work on it.
 */
#include "tests/host/desktop/PairingViewer.h"

#include "os/crypto/Crypto.h"
#include "os/crypto/X25519PrivateKey.h"
#include "os/dnssd/AvahiBrowser.h"
#include "os/dnssd/NetworkConnections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrova::test {

PairingViewer::PairingViewer(const std::filesystem::path& folder, std::uint16_t port)
    : settings_(folder / "viewer.json", Arguments(), {}), port_(port) {
    // A key generated per object cannot match one that a host has already paired.
    store_ = std::make_shared<PairingStore>(X25519PrivateKey::generate().rawRepresentation(), true, settings_,
                                            "pairedHosts");
}

PairingViewer::~PairingViewer() {
    // Releases the client on its queue, while the clock, thread pool and interface facts it was
    // given pointers to still exist.
    queue_.sync([&] { client_.reset(); });
}

void PairingViewer::start() {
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
    options.host = "127.0.0.1";
    options.port = port_;
    queue_.sync([&] {
        client_ = VessaClient::make(queue_, options, hello, store_, environment);
        // Set before start() so that no early event is missed.
        client_->setDelegate(delegate_);
        client_->start();
    });
}

std::size_t PairingViewer::codesShown() {
    std::size_t count = 0;
    queue_.sync([&] { count = delegate_->codes.size(); });
    return count;
}

std::uint16_t PairingViewer::freePort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address asks for port 0, so the kernel picks a free one and getsockname() reads
    // it back; on failure the result stays 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    return port;
}

} // namespace kestrova::test

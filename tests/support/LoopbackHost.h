#pragma once

#include "os/capture/PixelBuffer.h"
#include "os/crypto/X25519PrivateKey.h"
#include "tests/fakes/FakeCaptureBackend.h"
#include "tests/fakes/FakeDisplays.h"
#include "tests/fakes/FakePointerSource.h"
#include "tests/fakes/FakeVirtualDisplays.h"
#include "tests/support/HostParts.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrova::test {

// The whole host in the test's process, for a viewer that runs as a program of its own: the real
// controller on real queues, the real server on a loopback port (never advertised), the real encoder and
// packer. Only the X11 and sound layers are stand-ins: the display made for the viewer is one the host
// expects to be of the viewer's size, and what it shows is whatever picture the test feeds. The host
// knows the viewer's key from an earlier pairing, as a real session would have left it.
class LoopbackHost {
public:
    struct Setup {
        std::filesystem::path folder; // the host's settings and colour profiles
        X25519PrivateKey identity = X25519PrivateKey::generate();
        std::vector<std::uint8_t> pairedViewerKey; // 32 bytes
        std::string pairedViewerName = "Desk";
        int viewerWidth = 0; // the pixel size the viewer will ask for
        int viewerHeight = 0;
    };

    // Starts the host; port() is 0 when it did not come up within a generous limit.
    explicit LoopbackHost(Setup setup);
    ~LoopbackHost();
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    std::uint16_t port() const { return parts_.port.load(); }
    const X25519PrivateKey& identity() const { return setup_.identity; }

    // Hands the capture stream the host has open, as its capture thread would, the picture `paint`
    // makes for its size: the first sample of a stream as a whole new picture, later ones as unchanged.
    // False while no stream is open.
    bool feed(const std::function<std::shared_ptr<const PixelBuffer>(int width, int height)>& paint);

    // Whether the capture stream the host has open leaves the display's own colours (else: Display P3).
    bool capturesNatively();

private:
    Setup setup_;
    FakeVirtualDisplays virtualDisplays_;
    FakeDisplays displays_;
    std::shared_ptr<FakeCaptureBackend> backend_ = std::make_shared<FakeCaptureBackend>();
    std::shared_ptr<FakePointerSource> pointer_ = std::make_shared<FakePointerSource>();
    std::shared_ptr<FakeStreamRecord> fed_; // the stream fed last
    // Last, so it goes first: the controller holds the stand-ins above.
    HostParts parts_;
};

} // namespace kestrova::test

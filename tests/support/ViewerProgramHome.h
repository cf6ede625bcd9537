#pragma once

#include "core/pairing/PairingStore.h"
#include "core/platform/BundleIdentifier.h"
#include "core/platform/CodeSignature.h"
#include "os/capture/PixelBuffer.h"
#include "os/crypto/Crypto.h"
#include "os/keystore/KeyFileStore.h"
#include "os/process/SelfExecutable.h"
#include "os/settings/Settings.h"
#include "tests/support/ChildProgram.h"
#include "tests/support/LoopbackHost.h"
#include "tests/support/TempFolder.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestrova::test {

// Every pixel differs from its neighbours in each colour, so that any shift, swapped channel, filtering or
// colour conversion shows; `seed` makes pictures that differ everywhere from each other.
inline std::uint32_t streamedRgb(int x, int y, int seed = 0) {
    return static_cast<std::uint32_t>(((x * 7 + y + seed) & 255) << 16 |
                                      ((y * 5 + x / 3 + seed * 3) & 255) << 8 |
                                      (((x + y * 3) / 2 + seed * 7) & 255));
}

// The picture of `streamedRgb` as a capture brings it: BGRA, opaque.
inline std::shared_ptr<const PixelBuffer> streamedPicture(int width, int height, int seed = 0) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = streamedRgb(x, y, seed);
            std::uint8_t* p = bytes->data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = static_cast<std::uint8_t>(rgb);
            p[1] = static_cast<std::uint8_t>(rgb >> 8);
            p[2] = static_cast<std::uint8_t>(rgb >> 16);
            p[3] = 0xFF;
        }
    }
    auto* buffer = new PixelBuffer{width, height, static_cast<std::size_t>(width) * 4, bytes->data()};
    return std::shared_ptr<const PixelBuffer>(buffer, [bytes](const PixelBuffer* p) { delete p; });
}

// The viewer program run as a process of its own, with a home of the test's own: its XDG folders, what an
// earlier pairing left behind on its side, and an environment that reaches nothing of the test machine's
// own session. Its output goes to "viewer.log" in the home.
class ViewerProgramHome {
public:
    explicit ViewerProgramHome(std::filesystem::path program) : program_(std::move(program)) {
        for (const char* place : {"config", "data", "state", "runtime", "host"}) {
            std::filesystem::create_directories(folder_ / place);
        }
        std::filesystem::permissions(folder_ / "runtime", std::filesystem::perms::owner_all);
    }

    std::filesystem::path operator/(const std::string& name) const { return folder_ / name; }
    std::filesystem::path output() const { return folder_ / "viewer.log"; }

    // What a first pairing leaves on the viewer's side, written with the viewer's own store: its identity
    // key file (for the program as it is signed) and the host in its settings' "pairedHosts". Returns the
    // viewer's public key.
    std::vector<std::uint8_t> pairWith(const X25519PrivateKey& host) const {
        const auto signer = CodeSignature::Facts::of(SelfExecutable::appFolder(program_), systemCrypto());
        KeyFileStore keys(folder_ / "data");
        const PairingStore::Identity identity =
            PairingStore::loadIdentity(keys, signer, std::string(BundleIdentifier::viewer) + ".pairing",
                                       "Kestrova Viewer pairing key", systemCrypto());
        EXPECT_TRUE(identity.persistent);
        Settings settings(folder_ / "config" / std::string(BundleIdentifier::viewer) / "settings.json",
                          Arguments(), [](std::string_view) {});
        PairingStore(identity.key, true, settings, "pairedHosts")
            .add(std::vector<std::uint8_t>(host.publicKey().begin(), host.publicKey().end()), "Studio");
        const X25519PrivateKey viewer(identity.key);
        return {viewer.publicKey().begin(), viewer.publicKey().end()};
    }

    // The whole host on loopback, knowing the viewer from an earlier pairing, as the viewer knows it.
    std::unique_ptr<LoopbackHost> startHost(int viewerWidth, int viewerHeight) const {
        LoopbackHost::Setup setup;
        setup.folder = folder_ / "host";
        const X25519PrivateKey hostIdentity = setup.identity;
        setup.pairedViewerKey = pairWith(hostIdentity);
        setup.viewerWidth = viewerWidth;
        setup.viewerHeight = viewerHeight;
        return std::make_unique<LoopbackHost>(std::move(setup));
    }

    // The program on `display` with Mesa's software OpenGL; `soundServer` empty: none reachable.
    std::unique_ptr<ChildProgram> startViewer(const std::vector<std::string>& arguments,
                                              const std::string& display,
                                              const std::string& soundServer = {}) const {
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::map<std::string, std::string> environment{
            {"DISPLAY", display},
            {"HOME", folder_.path().string()},
            {"XDG_CONFIG_HOME", (folder_ / "config").string()},
            {"XDG_DATA_HOME", (folder_ / "data").string()},
            {"XDG_STATE_HOME", (folder_ / "state").string()},
            {"XDG_RUNTIME_DIR", (folder_ / "runtime").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"GALLIUM_DRIVER", "llvmpipe"},
            {"MESA_LOADER_DRIVER_OVERRIDE", "llvmpipe"},
            // No session bus: nothing of the test machine's own session is reached.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder_ / "no-bus").string()},
            {"PULSE_SERVER", !soundServer.empty() ? soundServer : "unix:" + (folder_ / "no-sound").string()},
            // No leak check at the program's exit: Qt unloads Mesa's driver when it closes its display, and
            // the blocks the driver keeps for the life of the process are then reported as leaks of an
            // unknown module, which no suppression can name (the in-process tests keep the driver loaded
            // instead). The delegate's own leaks are checked by the in-process tests.
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":detect_leaks=0"},
        };
        return ChildProgram::start(program_, arguments, environment, output());
    }

private:
    std::filesystem::path program_;
    TempFolder folder_;
};

} // namespace kestrova::test

// Stands in for the viewer program around an update: holds sockets as a session would (made without
// close-on-exec, as asio makes them), takes an update from an archive, lets go of everything, then starts
// the new build on trial as the viewer's main does after its event loop.
//
// relaunch_driver <app folder> <archive> <build> <trusted key, hex> <data home> <socket inodes file>
//
// Or, as the viewer's main starts: finishes a roll back an earlier run could not, then sweeps the leftovers
// of killed attempts as the updater does when it is made, and ends.
//
// relaunch_driver start <app folder>
#include "core/platform/Hex.h"
#include "os/crypto/Crypto.h"
#include "os/dispatch/SerialQueue.h"
#include "os/files/WorkFolder.h"
#include "viewer/update/Relaunch.h"
#include "viewer/update/SelfUpdater.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kestrova;

namespace {

// A listener, a connection to it and the accepted end, as a session holds them. Their inode numbers go
// one a line to `record`.
bool openSockets(const char* record) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return false;
    }
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    const int accepted = ::accept(listener, nullptr, nullptr);
    if (accepted < 0) {
        return false;
    }
    std::ofstream out(record);
    for (const int fd : {listener, client, accepted}) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            return false;
        }
        out << info.st_ino << "\n";
    }
    return static_cast<bool>(out);
}

int startAgain(const std::filesystem::path& app) {
    const std::vector<std::string> arguments = {"kestrova-viewer", "-host", "Studio Mac"};
    if (const auto ended = Relaunch::finishRollBack(app, "kestrova-viewer", arguments)) {
        return *ended;
    }
    for (const auto& removed :
         WorkFolder::removeLeftovers(app.parent_path(), std::string(SelfUpdater::workPrefix))) {
        std::printf("removed the leftover %s\n", removed.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "start") {
        return startAgain(argv[2]);
    }
    if (argc != 7 || !openSockets(argv[6])) {
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::vector<std::uint8_t> zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto key = Hex::parseLower(argv[4]);
    if (!key || key->size() != Ed25519::PublicKey{}.size()) {
        return 2;
    }
    std::shared_ptr<PendingUpdate> pending;
    {
        SerialQueue main("driver.main");
        SelfUpdater::Environment environment;
        environment.app = std::filesystem::path(argv[1]);
        environment.executableName = "kestrova-viewer";
        environment.trustedKey.emplace();
        std::copy(key->begin(), key->end(), environment.trustedKey->begin());
        environment.main = &main;
        environment.crypto = &systemCrypto();
        environment.dataHome = argv[5];
        environment.relaunch = [&pending](std::shared_ptr<PendingUpdate> update) {
            pending = std::move(update);
        };
        SelfUpdater updater(std::move(environment));
        std::promise<std::optional<std::string>> done;
        updater.install(static_cast<std::uint32_t>(std::stoul(argv[3])), std::move(zip),
                        [&done](std::optional<std::string> failure) { done.set_value(std::move(failure)); });
        if (const auto failure = done.get_future().get()) {
            return 3;
        }
        main.sync([] {});
    }
    if (!pending) {
        return 4;
    }
    return Relaunch::run(*pending, {"kestrova-viewer", "-host", "Studio Mac"});
}

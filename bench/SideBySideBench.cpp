// One screen-sharing system at a time on the same pair of X servers, clips and processor pinning, so that
// ours can be compared with VNC servers that scrape an X screen (x0vncserver, x11vnc, shown by TigerVNC's
// viewer). The host's X server is Xorg with the dummy driver: our host lights its 1920x1080 monitor beside
// the first output, and for a VNC server the screen is set to one 1920x1080 output, since it serves a whole
// screen. The viewer is full screen on a 1920x1080 Xvfb. What is measured comes from the viewer's screen:
//   - pictures shown a second while the whole monitor scrolls, and while a video inset plays on a still
//     desktop (each picture carries a frame counter, read back off the viewer's screen);
//   - a 64x64 change's time to its first appearance on the viewer's screen (median, 95th percentile);
//   - the viewer's and host's CPU time per shown picture.
// Run by bench/side-by-side.sh, which installs the peers and prints the ratios; by hand:
//   side_by_side_bench ours|x0vncserver|x11vnc HOST_CORES VIEWER_CORES   (as root; cores as taskset takes
//   them)
// The last line it prints is "result <peer> <name>=<value>...", for the script.

#include "bench/Clip.h"
#include "bench/Figures.h"
#include "bench/FrameCounter.h"
#include "bench/InsideANamespace.h"
#include "bench/ShownPictures.h"
#include "tests/e2e/EndToEndSystem.h"
#include "tests/e2e/ScreenGrab.h"
#include "tests/support/TestPictures.h"
#include "tests/support/XClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int vncPort = 5900;
constexpr auto clipLength = 10s;

using bench::cpuSeconds;
using bench::percentile;
using bench::seconds;

// "0-2" or "3,4,5" as taskset takes them.
cpu_set_t cores(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::istringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) {
        const auto dash = part.find('-');
        const int from = std::stoi(part.substr(0, dash));
        const int to = dash == std::string::npos ? from : std::stoi(part.substr(dash + 1));
        for (int c = from; c <= to; ++c) {
            CPU_SET(c, &set);
        }
    }
    return set;
}

// Runs `start` with this thread pinned to `list`, so the process it starts (and every thread that process
// makes) is pinned there from its first instruction; the thread's own pinning is put back after.
template <typename Start>
auto pinnedTo(const std::string& list, Start start) {
    cpu_set_t before;
    ::sched_getaffinity(0, sizeof before, &before);
    const cpu_set_t set = cores(list);
    ::sched_setaffinity(0, sizeof set, &set);
    auto result = start();
    ::sched_setaffinity(0, sizeof before, &before);
    return result;
}

bool listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

struct Bench {
    std::string peer;
    std::string hostCores;
    std::string viewerCores;
    test::EndToEndSystem system;
    std::optional<test::XClient> hostX;
    std::optional<test::XClient> viewerX;
    Rect monitor;
    std::unique_ptr<test::ChildProgram> server; // a VNC peer's
    std::unique_ptr<test::ChildProgram> client;
    pid_t hostPid = -1;
    pid_t viewerPid = -1;
    // The number of the last picture drawn, as the frame counters carry it.
    std::atomic<std::uint32_t> number{0};

    void put(int x, int y, int w, int h, const std::vector<std::uint32_t>& pixels) {
        hostX->put(static_cast<int>(monitor.x) + x, static_cast<int>(monitor.y) + y, w, h, pixels);
    }
    std::vector<std::uint32_t> shown(int x, int y, int w, int h) {
        auto pixels = viewerX->get(x, y, w, h);
        return pixels ? *pixels : std::vector<std::uint32_t>();
    }
};

bool startOurs(Bench& b) {
    if (!pinnedTo(b.hostCores, [&] { return b.system.startHost(); }) ||
        !pinnedTo(b.viewerCores, [&] { return b.system.startViewer(); })) {
        return false;
    }
    b.hostPid = b.system.host->pid();
    b.viewerPid = b.system.viewer->pid();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (!b.system.viewer->waitForLine(
            [&](const std::string& line) { return line.starts_with("Streaming " + size + " from "); },
            120s)) {
        std::fprintf(stderr, "the viewer never streamed\n%s", b.system.logs().c_str());
        return false;
    }
    return true;
}

// A VNC server serves a whole X screen: the host's screen becomes one 1920x1080 output, where ours lights
// a monitor of that size beside the first output.
bool startVnc(Bench& b) {
    const std::string display = b.system.hostScreen->display();
    const std::string xrandr = "xrandr -d " + display;
    const std::string mode = std::to_string(width) + "x" + std::to_string(height) + "_bench";
    const std::string commands =
        xrandr + " --newmode " + mode + " 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync && " +
        xrandr + " --addmode DUMMY0 " + mode + " && " + xrandr + " --output DUMMY0 --mode " + mode +
        " --pos 0x0 --fb " + std::to_string(width) + "x" + std::to_string(height);
    if (std::system(commands.c_str()) != 0) {
        std::fprintf(stderr, "could not set the screen to %dx%d: %s\n", width, height, commands.c_str());
        return false;
    }
    b.monitor = Rect{0, 0, width, height};
    const std::map<std::string, std::string> hostEnv{{"DISPLAY", display},
                                                     {"HOME", (b.system.folder.path() / "host").string()}};
    // Each with its own defaults, listening on loopback only and asking for no password.
    std::vector<std::string> serverArguments = {"-display", display, "-localhost", "-rfbport",
                                                std::to_string(vncPort)};
    if (b.peer == "x11vnc") {
        serverArguments.insert(serverArguments.end(), {"-nopw", "-forever", "-shared"});
    } else {
        serverArguments.insert(serverArguments.end(), {"-SecurityTypes", "None"});
    }
    b.server = pinnedTo(b.hostCores, [&] {
        // Debian's x0vncserver is a wrapper script around X0tigervnc: the program itself is run, so that
        // its CPU time is what the process accounts.
        return test::ChildProgram::start(b.peer == "x11vnc" ? "x11vnc" : "X0tigervnc", serverArguments,
                                         hostEnv, b.system.folder.path() / "server.log");
    });
    if (!b.server) {
        std::fprintf(stderr, "%s did not start\n", b.peer.c_str());
        return false;
    }
    const auto deadline = Clock::now() + 30s;
    while (!listening(vncPort)) {
        if (Clock::now() > deadline || !b.server->running()) {
            std::fprintf(stderr, "%s never listened\n%s", b.peer.c_str(), b.server->tail().c_str());
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    const std::map<std::string, std::string> viewerEnv{
        {"DISPLAY", b.system.viewerScreen->display()},
        {"HOME", (b.system.folder.path() / "viewer").string()}};
    b.client = pinnedTo(b.viewerCores, [&] {
        return test::ChildProgram::start(
            "xtigervncviewer",
            {"-FullScreen", "-SecurityTypes", "None", "127.0.0.1::" + std::to_string(vncPort)}, viewerEnv,
            b.system.folder.path() / "client.log");
    });
    if (!b.client) {
        std::fprintf(stderr, "the VNC viewer did not start\n");
        return false;
    }
    b.hostPid = b.server->pid();
    b.viewerPid = b.client->pid();
    return true;
}

std::unique_ptr<Bench> start(const std::string& peer, const std::string& hostCores,
                             const std::string& viewerCores) {
    auto b = std::make_unique<Bench>();
    b->peer = peer;
    b->hostCores = hostCores;
    b->viewerCores = viewerCores;
    b->system.width = width;
    b->system.height = height;
    std::string problem;
    if (!b->system.prepare(problem)) {
        std::fprintf(stderr, "setting up failed: %s\n", problem.c_str());
        return nullptr;
    }
    auto hostX = test::XClient::connect(b->system.hostScreen->display());
    auto viewerX = test::XClient::connect(b->system.viewerScreen->display());
    if (!hostX || !viewerX) {
        return nullptr;
    }
    b->hostX.emplace(std::move(*hostX));
    b->viewerX.emplace(std::move(*viewerX));
    b->hostX->blankCursor();
    b->hostX->warp(5, 5);
    if (!(peer == "ours" ? startOurs(*b) : startVnc(*b))) {
        return nullptr;
    }
    const auto deadline = Clock::now() + 120s;
    while (peer == "ours" && Clock::now() < deadline) {
        if (auto area = test::ScreenGrab::monitorBeside(b->system.hostScreen->display(), width, height)) {
            b->monitor = *area;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // Streaming once a numbered picture reaches the viewer's screen where it lies on the monitor.
    bench::Clip clip(bench::Clip::Kind::scroll, width, height);
    const std::uint32_t first = ++b->number;
    b->put(0, 0, width, height, clip.picture(first));
    while (Clock::now() < deadline) {
        const auto patch = b->shown(clip.counterX(), clip.counterY(), bench::FrameCounter::width,
                                    bench::FrameCounter::height);
        if (bench::FrameCounter::read(patch) == first) {
            return b;
        }
        std::this_thread::sleep_for(50ms);
    }
    std::fprintf(stderr, "the first picture never reached the viewer's screen\n%s", b->system.logs().c_str());
    if (b->server) {
        std::fprintf(stderr, "server log:\n%s", b->server->tail().c_str());
    }
    if (b->client) {
        std::fprintf(stderr, "viewer log:\n%s", b->client->tail().c_str());
    }
    return nullptr;
}

struct Played {
    double drawn = 0;     // pictures a second
    double shown = 0;     // pictures a second
    double hostCpu = 0;   // ms per shown picture
    double viewerCpu = 0; // ms per shown picture
};

Played play(Bench& b, bench::Clip::Kind kind, const char* name) {
    bench::Clip clip(kind, width, height);
    b.put(0, 0, width, height, clip.desktop());
    b.put(clip.x(), clip.y(), clip.width(), clip.height(), clip.picture(++b.number));
    std::this_thread::sleep_for(2s);
    const std::uint32_t first = b.number + 1;
    auto watcher = bench::ShownPictures::watch(b.system.viewerScreen->display(), clip.counterX(),
                                               clip.counterY(), first, b.number);
    if (!watcher) {
        return {};
    }
    const double hostBefore = cpuSeconds(b.hostPid);
    const double viewerBefore = cpuSeconds(b.viewerPid);
    const auto t0 = Clock::now();
    auto next = t0;
    int frames = 0;
    while (Clock::now() < t0 + clipLength) {
        const std::uint32_t n = b.number.load() + 1;
        const auto& picture = clip.picture(n);
        b.number.store(n);
        b.put(clip.x(), clip.y(), clip.width(), clip.height(), picture);
        ++frames;
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
    }
    const double elapsed = seconds(Clock::now() - t0);
    const std::uint32_t shown = watcher->shown();
    const double hostCpu = cpuSeconds(b.hostPid) - hostBefore;
    const double viewerCpu = cpuSeconds(b.viewerPid) - viewerBefore;
    Played p;
    p.drawn = frames / elapsed;
    p.shown = shown / elapsed;
    if (shown > 0) {
        p.hostCpu = hostCpu / shown * 1e3;
        p.viewerCpu = viewerCpu / shown * 1e3;
    }
    std::printf("%s %s: %.1f pictures shown a second of %.1f drawn; CPU per shown picture: viewer %.1f ms, "
                "host %.1f ms (%llu looks at the screen)\n",
                b.peer.c_str(), name, p.shown, p.drawn, p.viewerCpu, p.hostCpu,
                static_cast<unsigned long long>(watcher->looks()));
    return p;
}

std::pair<double, double> latency(Bench& b) {
    bench::Clip clip(bench::Clip::Kind::inset, width, height);
    b.put(0, 0, width, height, clip.desktop());
    std::this_thread::sleep_for(2s);
    test::TestRandom random(31);
    std::vector<double> firsts;
    constexpr int rounds = 40;
    for (int round = 0; round < rounds; ++round) {
        const int x = 64 * random.below(width / 64);
        const int y = 64 * random.below(height / 64);
        std::vector<std::uint32_t> change(64 * 64);
        for (auto& p : change) {
            p = random.colour() & 0x00FFFFFFU;
        }
        const auto before = b.shown(x, y, 64, 64);
        const auto t0 = Clock::now();
        b.put(x, y, 64, 64, change);
        while (Clock::now() < t0 + 10s) {
            if (b.shown(x, y, 64, 64) != before) {
                firsts.push_back(seconds(Clock::now() - t0));
                break;
            }
            std::this_thread::sleep_for(200us);
        }
        std::this_thread::sleep_for(600ms);
    }
    const double median = percentile(firsts, 0.5) * 1e3;
    const double p95 = percentile(firsts, 0.95) * 1e3;
    std::printf("%s 64x64 change to its first appearance: median %.1f ms, p95 %.1f ms (%zu of %d)\n",
                b.peer.c_str(), median, p95, firsts.size(), rounds);
    return {median, p95};
}

int inside(const std::string& peer, const std::string& hostCores, const std::string& viewerCores) {
    auto b = start(peer, hostCores, viewerCores);
    if (!b) {
        return 1;
    }
    const Played scroll = play(*b, bench::Clip::Kind::scroll, "full-screen scroll");
    const Played inset = play(*b, bench::Clip::Kind::inset, "video inset");
    const auto [median, p95] = latency(*b);
    std::printf(
        "result %s scrollShown=%.2f insetShown=%.2f changeMedian=%.1f changeP95=%.1f "
        "viewerCpuScroll=%.1f viewerCpuInset=%.1f hostCpuScroll=%.1f scrollDrawn=%.1f insetDrawn=%.1f\n",
        peer.c_str(), scroll.shown, inset.shown, median, p95, scroll.viewerCpu, inset.viewerCpu,
        scroll.hostCpu, scroll.drawn, inset.drawn);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ours|x0vncserver|x11vnc HOST_CORES VIEWER_CORES\n", argv[0]);
        return 2;
    }
    const std::string peer = argv[1];
    if (peer != "ours" && peer != "x0vncserver" && peer != "x11vnc") {
        std::fprintf(stderr, "unknown peer %s\n", peer.c_str());
        return 2;
    }
    for (const std::string list : {argv[2], argv[3]}) {
        if (list.empty() || list.find_first_not_of("0123456789,-") != std::string::npos) {
            std::fprintf(stderr, "cores are a list such as 0-2 or 3,4,5, not %s\n", list.c_str());
            return 2;
        }
    }
    if (bench::insideANamespace()) {
        return inside(peer, argv[2], argv[3]);
    }
    return bench::rerunInsideANamespace(" " + peer + " " + argv[2] + " " + argv[3]);
}

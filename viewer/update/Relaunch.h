#pragma once

#include "viewer/update/PendingUpdate.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrova {

// How the viewer's main starts the new build once the updater has put it in place: the updater's
// relaunch is recorded here and ends the event loop (onRequest); after the loop, with every window, socket
// and queue of the program gone, main calls run() with its original arguments.
class Relaunch {
public:
    // The new build gets this variable with the descriptor to say through that its window shows.
    static constexpr const char* readyVariable = "KESTROVA_UPDATE_READY_FD";
    // How long the new build has to show its window, and how long it must then keep running.
    static constexpr std::chrono::milliseconds readyLimit{30000};
    static constexpr std::chrono::milliseconds settleTime{3000};

    // Ends the event loop; called once, on the main thread.
    std::function<void()> onRequest;

    void request(std::shared_ptr<PendingUpdate> update);
    std::shared_ptr<PendingUpdate> requested() const;

    // Starts the new build on trial, with the program's original arguments. When it shows its window and
    // keeps running, the previous build goes and the result is 0: this process ends and the new build goes
    // on. Otherwise the failure is logged, the previous build is put back and this process becomes it
    // again (told not to take that build again in this run); returns only when that failed, with 1.
    static int run(PendingUpdate& update, const std::vector<std::string>& originalArguments);

    // At start, before anything else: when an earlier run could not put the previous build back after
    // this build failed to start, and this program is still that build in the previous one's place, puts
    // the previous build back and becomes it (told not to take this build again in this run). A previous
    // build that cannot be put back safely stays where it was kept, and the log says where. Nothing when
    // the program goes on; otherwise the status it ends with.
    static std::optional<int> finishRollBack(const std::optional<std::filesystem::path>& app,
                                             const std::string& executableName,
                                             const std::vector<std::string>& originalArguments);

private:
    mutable std::mutex lock_;
    std::shared_ptr<PendingUpdate> update_;
};

} // namespace kestrova

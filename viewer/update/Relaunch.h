#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>

namespace kestrova {

// How the viewer's main starts the new build once the updater has put it in place: the updater's
// relaunch is recorded here and ends the event loop (onRequest); after the loop, with every window
// gone, main calls run() with its original arguments.
class Relaunch {
public:
    // Ends the event loop; called once, on the main thread.
    std::function<void()> onRequest;

    void request(const std::filesystem::path& executable);
    std::optional<std::filesystem::path> requested() const;

    // Replaces the process with the executable and the program's original arguments. Returns only
    // when that failed, after logging "Update: couldn't start …", with the exit status to end with.
    static int run(const std::filesystem::path& executable, char* const* originalArguments);

private:
    mutable std::mutex lock_;
    std::optional<std::filesystem::path> executable_;
};

} // namespace kestrova

#include "viewer/update/Relaunch.h"

#include "core/platform/Log.h"
#include "os/process/ProcessImage.h"

namespace kestrova {

void Relaunch::request(const std::filesystem::path& executable) {
    {
        const std::lock_guard hold(lock_);
        if (executable_) {
            return;
        }
        executable_ = executable;
    }
    if (onRequest) {
        onRequest();
    }
}

std::optional<std::filesystem::path> Relaunch::requested() const {
    const std::lock_guard hold(lock_);
    return executable_;
}

int Relaunch::run(const std::filesystem::path& executable, char* const* originalArguments) {
    const std::string problem = ProcessImage::replace(executable, originalArguments);
    Log::line("Update: couldn't start " + executable.string() + ": " + problem);
    return 1;
}

} // namespace kestrova

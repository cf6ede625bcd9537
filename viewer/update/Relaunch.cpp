#include "viewer/update/Relaunch.h"

#include "core/platform/Log.h"
#include "os/process/ProcessImage.h"
#include "os/process/TrialStart.h"
#include "viewer/update/SelfUpdater.h"

#include <cstdlib>

namespace kestrova {

void Relaunch::request(std::shared_ptr<PendingUpdate> update) {
    {
        const std::lock_guard hold(lock_);
        if (update_) {
            return;
        }
        update_ = std::move(update);
    }
    if (onRequest) {
        onRequest();
    }
}

std::shared_ptr<PendingUpdate> Relaunch::requested() const {
    const std::lock_guard hold(lock_);
    return update_;
}

int Relaunch::run(PendingUpdate& update, const std::vector<std::string>& originalArguments) {
    std::vector<std::string> texts = originalArguments;
    std::vector<char*> arguments;
    for (auto& text : texts) {
        arguments.push_back(text.data());
    }
    arguments.push_back(nullptr);

    const std::string build = std::to_string(update.build());
    const auto failure = TrialStart::run(update.executable(), arguments.data(), readyVariable,
                                         TrialStart::Limits{readyLimit, settleTime});
    if (!failure) {
        update.commit();
        return 0;
    }
    Log::line("Update: build " + build + " " + *failure + "; putting the previous build back");
    if (auto problem = update.rollBack()) {
        Log::line("Update: couldn't put the previous build back: " + *problem);
        return 1;
    }
    ::setenv(SelfUpdater::failedBuildVariable, build.c_str(), 1);
    const std::filesystem::path previous = update.previousExecutable();
    const std::string problem = ProcessImage::replace(previous, arguments.data());
    Log::line("Update: couldn't start " + previous.string() + ": " + problem);
    return 1;
}

} // namespace kestrova

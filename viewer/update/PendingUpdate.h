#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova {

class WorkFolder;

// A new build in its place whose previous build is still kept, until the new one has shown that it starts
// on this computer. Then exactly one of: commit() (the previous build goes) or rollBack() (it comes back
// where it was, and the new one goes). Either way the work folder that held the previous build is removed,
// unless the previous build could not be put back: then the work folder stays, with the previous build in
// it and a note for a later start (KeptBuild), or, when no note can be written, under a name that no start
// removes (SelfUpdater::keptPrefix). Should neither happen because the program is killed first,
// the work folder is left, locked by no one, and the next start of the viewer removes it; dropped
// unsettled, the update stands (the work folder goes, an old folder beside stays where it is).
class PendingUpdate {
public:
    struct Parts {
        std::uint32_t build = 0;
        std::string executableName;
        std::unique_ptr<WorkFolder> work;
        // Where the new build is.
        std::filesystem::path target;
        // Where what stood at `target` before now lies (in the work folder); nothing when nothing stood
        // there.
        std::optional<std::filesystem::path> displaced;
        // The running app folder, when the new build went beside it: it goes to the trash on commit.
        std::optional<std::filesystem::path> besideOf;
        std::filesystem::path dataHome;
        // The login item was moved to the new build; on roll back it is moved to this executable again.
        std::function<void(const std::filesystem::path& executable)> pointLoginItemBack;
    };

    explicit PendingUpdate(Parts parts);
    ~PendingUpdate();
    PendingUpdate(const PendingUpdate&) = delete;
    PendingUpdate& operator=(const PendingUpdate&) = delete;

    std::uint32_t build() const { return parts_.build; }
    // The new build's executable.
    std::filesystem::path executable() const;
    // Where the previous build's executable is once it has been put back.
    std::filesystem::path previousExecutable() const;

    // The new build runs: the previous one goes (to the trash, for an install beside).
    void commit();
    // The new build does not run: the previous one back in its place. The system's description of a
    // failure; the work folder, with what could not be put back, then outlives this object.
    std::optional<std::string> rollBack();
    // Where the previous build lies after a roll back that could not put it back; nothing when no later
    // start would leave it there (the log then says where it lies for now).
    std::optional<std::filesystem::path> keptPrevious() const { return kept_; }

private:
    void keepPrevious();

    Parts parts_;
    bool settled_ = false;
    std::optional<std::filesystem::path> kept_;
};

} // namespace kestrova

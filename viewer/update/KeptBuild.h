#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A previous build that its roll back could not put back in its place (PendingUpdate::rollBack): it stays in
// the update's work folder with a note of where it belongs, for a later start to put back, or else to say
// where it is. The note is only ever read from a work folder this user made beside the running app folder;
// it names places by their file names, never by paths.
class KeptBuild {
public:
    struct Note {
        // The build that did not start.
        std::uint32_t failedBuild = 0;
        // The app folder, beside the work folder, where the previous build belongs and the failed one stood.
        std::string place;
        // The previous build ran from that place (not a build installed beside it).
        bool inPlace = false;
        // The failed build's folder there (its inode), 0 when nothing stood there.
        std::uint64_t failedFolder = 0;
        // The previous build's folder in the work folder.
        std::string previous;
    };

    static std::string write(const Note& note);
    // Nothing when the text is not a note, or names anything but plain file names.
    static std::optional<Note> read(std::string_view text);

    // At start, with `app` the running app folder: takes the kept builds beside it. A previous build whose
    // failed successor is still the very folder at `app` goes back in its place, and the failed build goes;
    // its number is returned then. Any other stays kept (a build put at `app` since is never replaced),
    // and the log says where; a work folder whose previous build is gone is removed.
    static std::optional<std::uint32_t> putBack(const std::filesystem::path& app);
};

} // namespace kestrova

/*
 * Keeps login autostart as one desktop entry file whose contents are the whole state, so
 * isEnabled() reads the disk again on each call. setEnabled(true) replaces the file with freshly
 * built text, which also drops an earlier Hidden=true, and setEnabled(false) deletes it. All three
 * calls depend on a configuration folder being known.
 */
#include "os/autostart/XdgAutostart.h"

#include "os/autostart/DesktopEntry.h"
#include "os/files/AtomicFile.h"

#include <cerrno>
#include <fstream>
#include <unistd.h>

namespace kestrova {

namespace {

// The view is cut without touching the caller's text. For " Hidden = true\r" the caller first gets
// "Hidden = true", then trims the halves around "=" to "Hidden" and "true".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

} // namespace

XdgAutostart::XdgAutostart(std::filesystem::path home, std::string entryIdentifier, std::string entryName,
                           std::filesystem::path programPath)
    : configHome_(std::move(home)), identifier_(std::move(entryIdentifier)), name_(std::move(entryName)),
      program_(std::move(programPath)) {}

bool XdgAutostart::isAvailable() const {
    // With an empty folder entryPath() would be relative and point into the working directory, so
    // isEnabled() and setEnabled() ask this first.
    return !configHome_.empty();
}

std::filesystem::path XdgAutostart::entryPath() const {
    // The suffix is appended rather than set as an extension, so an identifier with dots stays
    // whole: "a.b" gives "a.b.desktop".
    return configHome_ / "autostart" / (identifier_ + ".desktop");
}

std::string XdgAutostart::entryText() const {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n";
    // Escaping keeps a line break in the name from starting a new line, which a reader would take
    // as another key.
    text += "Name=" + DesktopEntry::stringValue(name_) + "\n";
    text += "Exec=" + DesktopEntry::execValue(program_.string()) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool XdgAutostart::isEnabled() const {
    if (!isAvailable()) {
        return false;
    }
    std::ifstream in(entryPath());
    if (!in) {
        return false;
    }
    bool inMainGroup = false;
    std::string line;
    while (std::getline(in, line)) {
        const std::string entry = trimmed(line);
        if (entry.empty() || entry.front() == '#') {
            continue;
        }
        if (entry.front() == '[') {
            // Keys count only under this exact header; those of other groups, such as extra
            // actions, must not switch the entry off.
            inMainGroup = entry == "[Desktop Entry]";
            continue;
        }
        // Split at the first "=", since values such as command lines may contain more.
        const auto equals = entry.find('=');
        if (!inMainGroup || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(std::string_view(entry).substr(0, equals));
        const std::string value = trimmed(std::string_view(entry).substr(equals + 1));
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return false;
        }
    }
    // Neither key is required: a readable file without them, even an empty one, counts as enabled.
    return true;
}

std::optional<std::string> XdgAutostart::setEnabled(bool enabled) {
    if (!isAvailable()) {
        return "no configuration folder to keep autostart entries in";
    }
    if (enabled) {
        return AtomicFile::write(entryPath(), entryText(), 0644, 0700);
    }
    // An entry that is already gone is the wanted result, so disabling twice succeeds.
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        return "couldn't remove " + entryPath().string() + ": " + AtomicFile::describe(errno);
    }
    return std::nullopt;
}

} // namespace kestrova

/*
 * Sorts the parsed arguments into one of three start modes, testing the login item switch first,
 * so a command line that holds both switches draws nothing.
 */
#include "host/app/shell/HostCommandLine.h"

namespace kestrova {

HostCommandLine HostCommandLine::read(const Arguments& arguments) {
    HostCommandLine line;
    if (arguments.contains("removeLoginItem")) {
        line.mode = Mode::removeLoginItem;
    } else if (const auto folder = arguments.text("renderInterface"); folder && !folder->empty()) {
        line.mode = Mode::renderInterface;
        line.folder = *folder;
    }
    return line;
}

void HostCommandLine::removeLoginItem(LoginItem& item) {
    if (item.isEnabled()) {
        item.setEnabled(false);
    }
}

} // namespace kestrova

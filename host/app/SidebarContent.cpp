/*
 * Turns the view's facts into one sidebar row per section, in the order of HostSections::all, with
 * the current section marked as selected.
 */
#include "host/app/SidebarContent.h"

namespace kestrova {

namespace {

Icon iconOf(HostSection section) {
    switch (section) {
    case HostSection::general:
        return Icon::gear;
    case HostSection::iMacs:
        return Icon::display;
    case HostSection::setup:
        return Icon::checklist;
    case HostSection::advanced:
        return Icon::sliders;
    case HostSection::about:
        return Icon::info;
    }
    // Without a default case above, compilers that warn about switches can report a section that
    // has no icon.
    return Icon::info;
}

} // namespace

std::vector<SidebarRow> sidebarRows(const ViewFacts& facts) {
    std::vector<SidebarRow> rows;
    for (const HostSection section : HostSections::all) {
        rows.push_back({section, HostSections::title(section), iconOf(section), section == facts.section,
                        section == HostSection::setup && !facts.screenRecordingAllowed});
    }
    return rows;
}

} // namespace kestrova

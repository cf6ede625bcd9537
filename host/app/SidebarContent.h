#pragma once

#include "host/app/HostSection.h"
#include "host/app/Icons.h"
#include "host/app/ViewFacts.h"

#include <vector>

namespace kestrova {

// One row of the settings sidebar.
struct SidebarRow {
    HostSection section;
    QString title;
    Icon icon;
    bool selected = false;
    // The caution dot: on the setup guide while the screen cannot be captured.
    bool dot = false;

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// The five sections in their fixed order.
std::vector<SidebarRow> sidebarRows(const ViewFacts& facts);

} // namespace kestrova

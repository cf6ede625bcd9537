#pragma once

namespace kestrova {

class HostModel;

// The "Check for updates" buttons: closes the status panel, then asks the updater for a check it shows
// itself; without an updater nothing more happens.
void startUpdateCheck(HostModel& model);

} // namespace kestrova

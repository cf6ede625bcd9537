/*
 * Both steps are optional: an unset close hook or a missing updater is skipped.
 */
#include "host/app/UpdateCheck.h"

#include "host/app/HostModel.h"

namespace kestrova {

void startUpdateCheck(HostModel& model) {
    if (model.onClosePanel) {
        model.onClosePanel();
    }
    if (Updater* updater = model.updater()) {
        updater->checkForUpdates();
    }
}

} // namespace kestrova

/*
 * Stands in for the updater with plain fields: the test sets or reads the automatic setting and
 * the last check date, and requested checks are only counted.
 */
#pragma once

#include "host/app/Updater.h"

namespace kestrova::test {

class FakeUpdater final : public Updater {
public:
    bool automaticallyChecks() const override { return automatic; }
    void setAutomaticallyChecks(bool on) override { automatic = on; }
    std::optional<double> lastCheckDate() const override { return lastCheck; }
    void checkForUpdates() override { ++checks; }

    bool automatic = false;
    std::optional<double> lastCheck;
    int checks = 0;
};

} // namespace kestrova::test

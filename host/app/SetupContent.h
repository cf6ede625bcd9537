#pragma once

#include "host/app/ViewFacts.h"

#include <optional>
#include <vector>

namespace kestrova {

// What a setup step's button does.
enum class SetupAction { sendViewer, openDisplaySettings };

struct SetupButton {
    QString title;
    int width = 0;
    bool enabled = true;
    SetupAction action = SetupAction::sendViewer;

    friend bool operator==(const SetupButton&, const SetupButton&) = default;
};

// One numbered step of the setup guide, ticked when the host can tell it is done.
struct SetupStep {
    int number = 0;
    QString title;
    bool done = false;
    std::vector<QString> notes;
    std::optional<SetupButton> button;

    friend bool operator==(const SetupStep&, const SetupStep&) = default;
};

struct SetupContent {
    QString intro;
    std::vector<SetupStep> steps;

    friend bool operator==(const SetupContent&, const SetupContent&) = default;
};

SetupContent setupContent(const ViewFacts& facts);

} // namespace kestrova

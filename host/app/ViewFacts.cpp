#include "host/app/ViewFacts.h"

#include "host/app/HostModel.h"

namespace kestrova {

ViewFacts ViewFacts::of(const HostModel& model) {
    ViewFacts facts;
    facts.status = model.status();
    facts.startError = model.startError();
    facts.screenRecordingAllowed = model.screenRecordingAllowed();
    facts.hasController = model.controller() != nullptr;
    facts.mirror = model.mirror();
    facts.playSound = model.playSound();
    facts.soundAvailable = model.soundAvailable();
    facts.studio = model.studio();
    facts.nothingToMirror = model.nothingToMirror();
    return facts;
}

} // namespace kestrova

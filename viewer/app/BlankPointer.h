#pragma once

#include "viewer/app/PointerVisibility.h"

namespace kestrova {

// Hides the pointer over every window of the program with a blank override cursor. Main thread.
class BlankPointer final : public PointerVisibility {
public:
    void hide() override;
    void show() override;
};

} // namespace kestrova

#pragma once

#include "viewer/app/PointerVisibility.h"

namespace kestrova::test {

// Counts how often the pointer was hidden and shown.
class FakePointerVisibility : public PointerVisibility {
public:
    void hide() override { ++hidden; }
    void show() override { ++shown; }

    int hidden = 0;
    int shown = 0;
};

} // namespace kestrova::test

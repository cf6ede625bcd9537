#pragma once

namespace kestrova {

// Hides and shows the system pointer over the viewer's window. Main thread.
class PointerVisibility {
public:
    virtual ~PointerVisibility() = default;

    virtual void hide() = 0;
    virtual void show() = 0;
};

} // namespace kestrova

#pragma once

#include <string>
#include <sys/types.h>

namespace kestrova::test {

// An X server of the test's own: Xvfb with one screen, on a display number it picks itself (-displayfd),
// without a reset when its last client leaves. Stopped and reaped when the object goes.
class XvfbDisplay {
public:
    // Throws std::runtime_error when Xvfb cannot be started or does not come up.
    XvfbDisplay(int width, int height);
    ~XvfbDisplay();

    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

} // namespace kestrova::test

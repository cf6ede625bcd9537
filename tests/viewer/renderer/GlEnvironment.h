#pragma once

#include <string>

namespace kestrova::test {

// The X display of this test process: an Xvfb of its own (2560 × 1600), on which Qt runs with Mesa's
// software OpenGL, started before the first test and stopped after the last.
const std::string& glDisplay();

} // namespace kestrova::test

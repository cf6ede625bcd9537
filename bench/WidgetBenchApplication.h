#pragma once

#include <QApplication>

namespace kestrova::bench {

// The Qt application a benchmark of the viewer's widgets draws with, made at the first call: on an Xvfb of
// `width` × `height` of its own with Mesa's software OpenGL unless the caller's environment names a display,
// with the renderer's surface format. Call it before making any widget.
//
// Both end in the main() of WidgetBenchApplication.cpp, which such a benchmark takes in place of Google
// Benchmark's own: once the benchmarks have run, the application goes first and then its X server. Left to
// the program's end, the application would be destroyed after Qt's own state that it takes down, and every
// run would end with a segmentation fault rather than status 0.
QApplication& widgetBenchApplication(const char* name, int width, int height);

} // namespace kestrova::bench

#pragma once

#include <QImage>

namespace kestrova {

// The picture the run command shows on the host's new monitor: colour bars, gradients, fine lines that
// only an exact picture keeps, a grid off the tile grid, and a caption. The same for a size every time.
QImage testCard(int width, int height);

} // namespace kestrova

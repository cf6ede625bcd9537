#pragma once

#include "tests/support/TestPictures.h"

namespace kestrova::test {

// What a viewer without exact tiles must show for a picture: the host's own BC7 encoder over the whole
// picture, decoded on the CPU from the format's definition. Any tile left out or left stale differs from it.
TestPicture encodedPicture(const TestPicture& picture);

} // namespace kestrova::test

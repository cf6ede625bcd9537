#include "host/capture/BC7Encoder.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {
TEST(BC7Encoder, Placeholder) {}
} // namespace
} // namespace kestrova

// One Xvfb for the whole binary, big enough for a 1920 x 1074 window beside the source it
// magnifies.
#include "tests/support/xvfb.h"

namespace {
const auto* const GXvfb =
    ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment({.Width = 3000, .Height = 2200}));
}  // namespace

// One Xvfb for the in-process clipboard tests; the clipboard manager tests start their own.
#include "tests/support/xvfb.h"

namespace {
const auto* const GXvfb =
    ::testing::AddGlobalTestEnvironment(new TXvfbEnvironment({.Width = 640, .Height = 480}));
}  // namespace

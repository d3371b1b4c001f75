#pragma once
// The X root window as the screen source: what X11 desktops show, the pointer from the server,
// the size of the X screen (every monitor), kept current by RandR and root ConfigureNotify.
#include <memory>

#include "platform/screen_source.h"

std::unique_ptr<IScreenSource> CreateRootScreen();

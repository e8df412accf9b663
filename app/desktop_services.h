// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"

#include <memory>

namespace voxlet {

// The clipboard and the key events of the session the program runs in: X11, Wayland, or none
// when it has no display.
struct DesktopServices
{
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<KeyEvents> keyEvents;
};

DesktopServices desktopServicesForThisSession();

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"

#include <QString>
#include <memory>

namespace voxlet {

class Clock;

// The clipboard and the key events of the session the program runs in: X11, Wayland, or none
// when it has no display. Qt may run on Xwayland in a Wayland session; its keys then go through
// the Wayland path.
struct DesktopServices
{
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<KeyEvents> keyEvents;
};

enum class SessionKind
{
    none,
    x11,
    x11OnWayland, // Qt on Xwayland inside a Wayland session
    wayland,
};

SessionKind sessionKind(const QString& qtPlatform, bool waylandDisplay);

DesktopServices desktopServicesForThisSession(Clock& clock);

} // namespace voxlet

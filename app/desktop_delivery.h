// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/delivery.h"
#include "platform/desktop/desktop_url_opener.h"
#include "platform/keys/key_events.h"
#include "platform/pasteboard/pasteboard.h"
#include "platform/sound/canberra_sound.h"

#include <memory>

namespace voxlet {

class Settings;
class Telemetry;

// Delivery on this desktop's clipboard and key events: X11's on an X server (XWayland
// included), wl-copy and /dev/uinput on a Wayland compositor.
class DesktopDelivery
{
public:
    DesktopDelivery(Settings& settings, Telemetry& telemetry);

    Delivery& delivery() { return m_delivery; }
    UrlOpener& urlOpener() { return m_urlOpener; }

private:
    std::unique_ptr<Pasteboard> m_pasteboard;
    std::unique_ptr<KeyEvents> m_keyEvents;
    CanberraSound m_sound;
    DesktopUrlOpener m_urlOpener;
    Delivery m_delivery;
};

} // namespace voxlet

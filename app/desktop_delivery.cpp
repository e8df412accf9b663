// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_delivery.h"

#include "platform/desktop/help_page.h"
#include "platform/keys/wayland/uinput_key_events.h"
#include "platform/keys/wayland/wayland_keymap.h"
#include "platform/keys/x11/x11_key_events.h"
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"
#include "platform/pasteboard/x11/x11_pasteboard.h"

#include <QGuiApplication>

namespace voxlet {

namespace {

// Picks the clipboard and key event backends from Qt's platform name and hands them to one
// Delivery. Anything but "xcb" gets the wl-copy and uinput pair.
bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

std::unique_ptr<Pasteboard> makePasteboard()
{
    if (onX11())
        return std::make_unique<X11Pasteboard>();
    return std::make_unique<WlCopyPasteboard>();
}

std::unique_ptr<KeyEvents> makeKeyEvents()
{
    if (onX11())
        return std::make_unique<X11KeyEvents>();
    return std::make_unique<UinputKeyEvents>(QStringLiteral("/dev/uinput"), [] { return readWaylandKeymap(); });
}

} // namespace

// The initialisers follow the declaration order in the header: m_delivery comes last because it is
// given references to the pasteboard, key events, sound and URL opener, and it is destroyed before
// them.
DesktopDelivery::DesktopDelivery(Settings& settings, Telemetry& telemetry)
    : m_pasteboard(makePasteboard())
    , m_keyEvents(makeKeyEvents())
    , m_delivery({settings, telemetry, *m_pasteboard, *m_keyEvents, m_sound, m_urlOpener},
                 findHelpPage(QStringLiteral("auto-paste.html")))
{
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/x11/x11_key_events.h"

#include "platform/keys/x11/x11_key_event_source.h"
#include "platform/keys/xkb_description.h"

#include <QGuiApplication>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <xkbcommon/xkbcommon-x11.h>

namespace voxlet {

// Both connections start null and are filled in only under a QGuiApplication with an X11
// interface. Left null, they make canPostHere false, createEventSource null and currentKeymap
// empty.
X11KeyEvents::X11KeyEvents()
    : X11KeyEvents(nullptr, nullptr)
{
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11) {
        // Both are null under the offscreen platform although the interface exists.
        m_display = x11->display();
        m_connection = x11->connection();
    }
}

X11KeyEvents::X11KeyEvents(Display* display, xcb_connection_t* connection)
    : m_display(display)
    , m_connection(connection)
{
}

bool X11KeyEvents::canPostHere() const
{
    if (!m_display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // XTest is an extension of the server, so the server is asked. The numbers it hands back are
    // not used, only whether it answered.
    return XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
}

std::unique_ptr<KeyEventSource> X11KeyEvents::createEventSource()
{
    if (!m_display)
        return nullptr;
    // The source borrows the display, which must stay open until the source is destroyed: its
    // destructor still flushes it.
    return std::make_unique<X11KeyEventSource>(m_display);
}

std::optional<Keymap> X11KeyEvents::currentKeymap() const
{
    if (!m_connection)
        return std::nullopt;
    const XkbPointer<xkb_context> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    // The XKB extension has to be set up on this connection before the device and keymap calls
    // below can work.
    if (!context
        || !xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr))
        return std::nullopt;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    if (device < 0)
        return std::nullopt;
    const XkbPointer<xkb_keymap> keymap(
        xkb_x11_keymap_new_from_device(context.get(), m_connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    const XkbPointer<xkb_state> state(xkb_x11_state_new_from_device(keymap.get(), m_connection, device));
    if (!state)
        return std::nullopt;
    // The effective layout combines the base, latched and locked groups at the time of the call.
    // It counts from zero: with the second of two layouts locked, it is 1.
    return describeKeymap(keymap.get(), xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE));
}

} // namespace voxlet

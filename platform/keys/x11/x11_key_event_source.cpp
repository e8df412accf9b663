// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/x11/x11_key_event_source.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace voxlet {

X11KeyEventSource::X11KeyEventSource(Display* display)
    : m_display(display)
    , m_controlCode(XKeysymToKeycode(display, XK_Control_L))
{
    // A keymap without a left Control falls back to the right one; with neither, the code stays 0
    // and setControl posts nothing.
    if (m_controlCode == 0)
        m_controlCode = XKeysymToKeycode(display, XK_Control_R);
}

X11KeyEventSource::~X11KeyEventSource()
{
    if (m_controlHeld)
        setControl(false);
    XFlush(m_display);
}

void X11KeyEventSource::selectLayout(LayoutIndex layout)
{
    XkbStateRec state {};
    // The locked group is read before it is replaced, so restoreLayout can put it back; a second
    // call before that saves the group locked here.
    if (XkbGetState(m_display, XkbUseCoreKbd, &state) == Success)
        m_lockedGroupBefore = state.locked_group;
    XkbLockGroup(m_display, XkbUseCoreKbd, layout);
}

void X11KeyEventSource::restoreLayout()
{
    if (m_lockedGroupBefore)
        XkbLockGroup(m_display, XkbUseCoreKbd, unsigned(*m_lockedGroupBefore));
    m_lockedGroupBefore.reset();
    XFlush(m_display);
}

void X11KeyEventSource::postKey(KeyCode code, KeyAction action)
{
    if (action == KeyAction::down) {
        if (!m_controlHeld)
            setControl(true);
        XTestFakeKeyEvent(m_display, code, True, CurrentTime);
    } else {
        // The key goes up before Control, so Control is held for the whole key press.
        XTestFakeKeyEvent(m_display, code, False, CurrentTime);
        if (m_controlHeld)
            setControl(false);
    }
    // Xlib buffers requests; the flush sends them, along with a layout lock still waiting from
    // selectLayout.
    XFlush(m_display);
}

void X11KeyEventSource::setControl(bool pressed)
{
    if (m_controlCode != 0)
        XTestFakeKeyEvent(m_display, m_controlCode, pressed ? True : False, CurrentTime);
    m_controlHeld = pressed;
}

} // namespace voxlet

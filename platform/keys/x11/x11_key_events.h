// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"

typedef struct _XDisplay Display;
struct xcb_connection_t;

namespace voxlet {

// Key events on an X server through XTest, and its keymap through xkbcommon-x11. X11 has
// no permission model: any client that may open the display may post events when the
// server has XTest, so there is nothing to ask for.
class X11KeyEvents final : public KeyEvents
{
public:
    // Qt's own connections; none under a platform other than xcb.
    X11KeyEvents();
    // Both views of one X connection, owned by the caller; either may be null.
    X11KeyEvents(Display* display, xcb_connection_t* connection);

    bool canPostHere() const override;
    void requestTrust() override { }
    std::unique_ptr<KeyEventSource> createEventSource() override;
    std::optional<Keymap> currentKeymap() const override;

private:
    Display* m_display;
    xcb_connection_t* m_connection;
};

} // namespace voxlet

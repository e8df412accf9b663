// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"

#include <optional>

typedef struct _XDisplay Display;

namespace voxlet {

// Fake key presses through XTest. Control is pressed before the first key-down and released
// after the key-up, or when the source goes away.
class X11KeyEventSource final : public KeyEventSource
{
public:
    explicit X11KeyEventSource(Display* display);
    ~X11KeyEventSource() override;

    void selectLayout(LayoutIndex layout) override;
    void restoreLayout() override;
    void postKey(KeyCode code, KeyAction action) override;

private:
    void setControl(bool pressed);

    Display* m_display;
    unsigned m_controlCode;
    bool m_controlHeld = false;
    std::optional<int> m_lockedGroupBefore;
};

} // namespace voxlet

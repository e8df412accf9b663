// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/keys/key_events.h"

namespace voxlet {

// Key events written to a uinput virtual keyboard. The compositor reads them in its own
// layout state, which no client can switch, so selecting a layout does nothing here.
class UinputKeyEventSource final : public KeyEventSource
{
public:
    // `device` is an open uinput (or, in tests, any) file descriptor, owned by the caller.
    explicit UinputKeyEventSource(int device);
    ~UinputKeyEventSource() override;

    void selectLayout(LayoutIndex) override { }
    void restoreLayout() override { }
    void postKey(KeyCode code, KeyAction action) override;

private:
    void write(unsigned short type, unsigned short code, int value);
    void sendKey(unsigned short evdevCode, bool pressed);

    int m_device;
    bool m_controlHeld = false;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/wayland/uinput_key_event_source.h"

#include <linux/input.h>
#include <unistd.h>

namespace voxlet {

namespace {
// xkb key codes are the kernel's evdev codes plus 8.
constexpr KeyCode evdevOffset = 8;
} // namespace

UinputKeyEventSource::UinputKeyEventSource(int device)
    : m_device(device)
{
}

UinputKeyEventSource::~UinputKeyEventSource()
{
    if (m_controlHeld)
        sendKey(KEY_LEFTCTRL, false);
}

void UinputKeyEventSource::postKey(KeyCode code, KeyAction action)
{
    if (code < evdevOffset)
        return;
    const auto evdevCode = static_cast<unsigned short>(code - evdevOffset);
    if (action == KeyAction::down) {
        if (!m_controlHeld)
            sendKey(KEY_LEFTCTRL, true);
        m_controlHeld = true;
        sendKey(evdevCode, true);
    } else {
        sendKey(evdevCode, false);
        if (m_controlHeld)
            sendKey(KEY_LEFTCTRL, false);
        m_controlHeld = false;
    }
}

void UinputKeyEventSource::sendKey(unsigned short evdevCode, bool pressed)
{
    write(EV_KEY, evdevCode, pressed ? 1 : 0);
    write(EV_SYN, SYN_REPORT, 0);
}

void UinputKeyEventSource::write(unsigned short type, unsigned short code, int value)
{
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    // A lost event is a lost paste, which is ignored like every failed side action.
    [[maybe_unused]] const auto written = ::write(m_device, &event, sizeof event);
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/keys/wayland/uinput_key_events.h"

#include "platform/keys/wayland/uinput_key_event_source.h"
#include "platform/keys/wayland/wayland_keymap.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace voxlet {

namespace {

// Makes a virtual keyboard on the uinput device and lends its descriptor to event sources. The
// constructor tries this early through createDevice, and createEventSource tries again while
// m_device is still negative. The descriptor stays owned by UinputKeyEvents, so an event source
// must not be used after it is gone.
bool setUp(int device)
{
    if (ioctl(device, UI_SET_EVBIT, EV_KEY) != 0 || ioctl(device, UI_SET_EVBIT, EV_SYN) != 0)
        return false;
    // Every key a keymap's codes (8 to 255) can stand for.
    for (int code = 1; code < 248; ++code) {
        if (ioctl(device, UI_SET_KEYBIT, code) != 0)
            return false;
    }
    uinput_setup setup {};
    setup.id.bustype = BUS_VIRTUAL;
    // The struct starts zeroed and the last byte is never copied to, so the name stays terminated
    // whatever its length.
    std::strncpy(setup.name, "Voxlet virtual keyboard", UINPUT_MAX_NAME_SIZE - 1);
    return ioctl(device, UI_DEV_SETUP, &setup) == 0 && ioctl(device, UI_DEV_CREATE) == 0;
}

} // namespace

UinputKeyEvents::UinputKeyEvents(QString devicePath, KeymapReader readKeymap)
    : m_devicePath(std::move(devicePath))
    , m_readKeymap(readKeymap ? std::move(readKeymap) : [] { return readWaylandKeymap(); })
{
    // WORKAROUND: a compositor drops the keys of a keyboard it has only just seen, so the
    // device is made long before the first paste.
    if (canPostHere())
        createDevice();
}

UinputKeyEvents::~UinputKeyEvents()
{
    if (m_device < 0)
        return;
    ioctl(m_device, UI_DEV_DESTROY);
    close(m_device);
}

bool UinputKeyEvents::canPostHere() const
{
    // Asked afresh at each call, so access granted after the start is noticed without a restart.
    return access(QFile::encodeName(m_devicePath).constData(), W_OK) == 0;
}

std::unique_ptr<KeyEventSource> UinputKeyEvents::createEventSource()
{
    if (m_device < 0)
        createDevice();
    if (m_device < 0)
        return nullptr;
    return std::make_unique<UinputKeyEventSource>(m_device);
}

std::optional<Keymap> UinputKeyEvents::currentKeymap() const
{
    return m_readKeymap();
}

void UinputKeyEvents::createDevice()
{
    const int device = open(QFile::encodeName(m_devicePath).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (device < 0)
        return;
    if (!setUp(device)) {
        // m_device is still -1 here, so a later createEventSource starts over with a new
        // descriptor.
        close(device);
        return;
    }
    m_device = device;
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_services.h"

#include "platform/desktop/no_desktop.h"
#include "platform/keys/wayland/uinput_key_events.h"
#include "platform/keys/x11/x11_key_events.h"
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"
#include "platform/pasteboard/x11/x11_pasteboard.h"

#include <QGuiApplication>

namespace voxlet {

DesktopServices desktopServicesForThisSession()
{
    // qGuiApp casts without checking: a QCoreApplication (no display) must not be taken for one.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    const QString platform = gui ? QGuiApplication::platformName() : QString();
    if (platform == QStringLiteral("xcb"))
        return {std::make_unique<X11Pasteboard>(), std::make_unique<X11KeyEvents>()};
    if (platform.startsWith(QStringLiteral("wayland")))
        return {std::make_unique<WlCopyPasteboard>(), std::make_unique<UinputKeyEvents>()};
    return {std::make_unique<NoDesktopPasteboard>(), std::make_unique<NoDesktopKeyEvents>()};
}

} // namespace voxlet

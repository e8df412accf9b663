// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_services.h"

#include "platform/desktop/no_desktop.h"
#include "platform/keys/wayland/uinput_key_events.h"
#include "platform/keys/x11/x11_key_events.h"
#include "platform/pasteboard/wayland/wl_copy_pasteboard.h"
#include "platform/pasteboard/x11/x11_pasteboard.h"

#include <QGuiApplication>

namespace voxlet {

SessionKind sessionKind(const QString& qtPlatform, bool waylandDisplay)
{
    if (qtPlatform == QStringLiteral("xcb"))
        return waylandDisplay ? SessionKind::x11OnWayland : SessionKind::x11;
    if (qtPlatform.startsWith(QStringLiteral("wayland")))
        return SessionKind::wayland;
    return SessionKind::none;
}

DesktopServices desktopServicesForThisSession(Clock& clock)
{
    // qGuiApp casts without checking: a QCoreApplication (no display) must not be taken for one.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    const QString platform = gui ? QGuiApplication::platformName() : QString();
    switch (sessionKind(platform, !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))) {
    case SessionKind::x11:
        return {std::make_unique<X11Pasteboard>(), std::make_unique<X11KeyEvents>()};
    case SessionKind::x11OnWayland:
        // The compositor carries Xwayland's clipboard over, but key presses posted through
        // XTEST reach X11 windows only.
        return {std::make_unique<X11Pasteboard>(), std::make_unique<UinputKeyEvents>()};
    case SessionKind::wayland:
        return {std::make_unique<WlCopyPasteboard>(clock), std::make_unique<UinputKeyEvents>()};
    case SessionKind::none:
        break;
    }
    return {std::make_unique<NoDesktopPasteboard>(), std::make_unique<NoDesktopKeyEvents>()};
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/power/logind_sleep_monitor.h"

namespace voxlet {

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus, QObject* parent)
    : SleepMonitor(parent)
{
    if (!bus.isConnected())
        return;
    // Naming the service makes QtDBus match on logind's own connection, so another client
    // cannot fake a sleep. QtDBus connects bus signals to slots by name only.
    m_listening = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                              SLOT(prepareForSleep(bool)));
}

void LogindSleepMonitor::prepareForSleep(bool start)
{
    if (start)
        emit willSleep();
    else
        emit didWake();
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/power/logind_sleep_monitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace voxlet {

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

LogindSleepMonitor::LogindSleepMonitor(QDBusConnection bus, QObject* parent)
    : SleepMonitor(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    // Naming the service makes QtDBus match on logind's own connection, so another client
    // cannot fake a sleep. QtDBus connects bus signals to slots by name only.
    m_listening = m_bus.connect(logindService, logindPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                                SLOT(prepareForSleep(bool)));
    if (m_listening)
        holdSleepBack();
}

void LogindSleepMonitor::holdSleepBack()
{
    if (m_lock.isValid() || m_asking)
        return;
    QDBusMessage call
        = QDBusMessage::createMethodCall(logindService, logindPath, managerInterface, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Voxlet")
         << QStringLiteral("Telling the phone this computer goes offline") << QStringLiteral("delay");
    m_asking = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answered;
        // A lock taken once the system is going to sleep would not be waited for.
        if (reply.isValid() && !m_sleeping)
            m_lock = reply.value();
    });
}

void LogindSleepMonitor::allowSleep()
{
    // Late, after the system woke: the lock is kept for the next sleep.
    if (!m_sleeping)
        return;
    // Closing the last copy of the descriptor releases the lock.
    m_lock = QDBusUnixFileDescriptor();
}

void LogindSleepMonitor::prepareForSleep(bool start)
{
    m_sleeping = start;
    if (start) {
        emit willSleep();
    } else {
        holdSleepBack();
        emit didWake();
    }
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/power/sleep_monitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>

namespace voxlet {

// Follows logind's PrepareForSleep signal on the system bus: true before the system sleeps,
// false after it woke. Signals from any sender but logind itself are ignored. While awake it
// holds a delay lock, so the system waits for `allowSleep` (logind bounds that wait itself).
// Without a system bus it stays silent; without the lock the system sleeps at once.
class LogindSleepMonitor final : public SleepMonitor
{
    Q_OBJECT
public:
    explicit LogindSleepMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // False when there was no bus to subscribe on.
    bool isListening() const { return m_listening; }
    // True while the system would wait for this program before it sleeps.
    bool holdsSleepBack() const { return m_lock.isValid(); }

    void allowSleep() override;

private slots:
    void prepareForSleep(bool start);

private:
    void holdSleepBack();

    QDBusConnection m_bus;
    bool m_listening = false;
    bool m_sleeping = false;
    bool m_asking = false;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace voxlet

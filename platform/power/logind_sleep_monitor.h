// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/power/sleep_monitor.h"

#include <QDBusConnection>

namespace voxlet {

// Follows logind's PrepareForSleep signal on the system bus: true before the system sleeps,
// false after it woke. Signals from any sender but logind itself are ignored. Without a
// system bus it stays silent.
class LogindSleepMonitor final : public SleepMonitor
{
    Q_OBJECT
public:
    explicit LogindSleepMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);

    // False when there was no bus to subscribe on.
    bool isListening() const { return m_listening; }

private slots:
    void prepareForSleep(bool start);

private:
    bool m_listening = false;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace voxlet::test {

// A dbus-daemon of our own for the length of a test program, so that tests can own the
// names of system services (logind, hostnamed) and send as them.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();

    // Empty when the daemon could not be started.
    const QString& address() const { return m_address; }
    // A new connection to the bus under `name`, for a test to play a service or a client.
    QDBusConnection connect(const QString& name) const;
    static void disconnect(const QString& name);

    // Makes this bus the process's system bus. Call before anything asks for the system bus.
    void becomeSystemBus() const;

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace voxlet::test

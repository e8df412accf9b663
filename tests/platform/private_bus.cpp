// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/platform/private_bus.h"

namespace voxlet::test {

// Starts a dbus-daemon, reads the address it prints and hands out named connections to it; if the
// start fails, the address stays empty.
PrivateBus::PrivateBus()
{
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(5000))
        return;
    // Part of a line may arrive first, so this waits for a whole one and gives up after five
    // seconds without new output.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(5000)) { }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

PrivateBus::~PrivateBus()
{
    m_daemon.terminate();
    m_daemon.waitForFinished(5000);
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

void PrivateBus::disconnect(const QString& name)
{
    QDBusConnection::disconnectFromBus(name);
}

void PrivateBus::becomeSystemBus() const
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

} // namespace voxlet::test

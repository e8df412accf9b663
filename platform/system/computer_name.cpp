// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system/computer_name.h"

#include <QDBusMessage>
#include <QDBusVariant>
#include <QSysInfo>
#include <optional>

namespace voxlet {

namespace {

// Start-up may wait for this once; hostnamed answers in milliseconds when it runs at all.
constexpr std::chrono::milliseconds systemBusTimeout {1000};

// The property's text (trimmed), or nothing when hostnamed did not answer with one.
std::optional<QString> hostnamedProperty(const QDBusConnection& bus, const QString& name,
                                         std::chrono::milliseconds timeout)
{
    const QString service = QStringLiteral("org.freedesktop.hostname1");
    QDBusMessage call
        = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/hostname1"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    // Get takes an interface and a property name. The interface of hostnamed is called the same as
    // its service, so one string serves for both.
    call << service << name;
    // This blocks the calling thread for up to `timeout`; a timeout comes back as an error message
    // and is caught by the type check below.
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Get wraps the value in a D-Bus variant. Any other kind of argument casts to an empty one,
    // which the string check then rejects.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().trimmed();
}

} // namespace

QString computerName(const QDBusConnection& bus, std::chrono::milliseconds timeout, const QString& localHostName)
{
    if (bus.isConnected()) {
        // An empty answer still shows that hostnamed responds, so the second question is worth
        // asking. No answer skips it, so a silent service costs one timeout instead of two.
        if (const auto pretty = hostnamedProperty(bus, QStringLiteral("PrettyHostname"), timeout)) {
            if (!pretty->isEmpty())
                return *pretty;
            const auto hostName = hostnamedProperty(bus, QStringLiteral("Hostname"), timeout);
            if (hostName && !hostName->isEmpty())
                return *hostName;
        }
    }
    // A name of nothing but spaces counts as missing too and ends in the fixed fallback.
    const QString local = localHostName.trimmed();
    return local.isEmpty() ? QStringLiteral("Mac") : local;
}

QString computerName()
{
    return computerName(QDBusConnection::systemBus(), systemBusTimeout, QSysInfo::machineHostName());
}

} // namespace voxlet

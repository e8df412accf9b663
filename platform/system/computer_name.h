// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QString>
#include <chrono>

namespace voxlet {

// The name the user gave this computer: hostnamed's pretty host name, else its host name,
// else `localHostName`, else "Mac". Empty names count as missing. Each question to hostnamed
// waits at most `timeout`, and a first one that gets no answer ends the asking.
QString computerName(const QDBusConnection& bus, std::chrono::milliseconds timeout, const QString& localHostName);

// The same on the system bus, with the kernel's host name as the last resort.
QString computerName();

} // namespace voxlet

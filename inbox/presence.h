// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/cloud_database.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <functional>
#include <optional>

namespace voxlet {

class Clock;
class Inbox;
class Settings;

// This computer's presence record, which the companion apps read: online, name and the
// speech model's state. Writes the Inbox's `isAsleep` when going offline.
class Presence
{
public:
    Presence(Inbox& inbox, Clock& clock, Settings& settings, cloud::CloudDatabase& cloud,
             std::function<QString()> computerName);

    // Writes the presence record; failures are ignored.
    QCoro::Task<> publishPresence(bool online);
    // Marks the inbox asleep and publishes it offline, waiting at most 3 s. Before quitting.
    QCoro::Task<> goOffline();

    // Publishes the inbox online every 20 s while it is awake and its zones are known.
    static QCoro::Task<> runHeartbeat(QPointer<Inbox> inbox, Clock& clock);

private:
    QString macName();

    Inbox& m_inbox;
    Clock& m_clock;
    Settings& m_settings;
    cloud::CloudDatabase& m_cloud;
    std::function<QString()> m_computerName;
    std::optional<QString> m_macName;
};

} // namespace voxlet

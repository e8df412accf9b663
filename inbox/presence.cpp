// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/presence.h"

#include "core/cloud_layout.h"
#include "core/settings.h"
#include "inbox/inbox.h"
#include "platform/clock/time_limit.h"

#include <QPointer>

namespace voxlet {

using namespace cloud;
using namespace std::chrono_literals;

namespace {

// Keeps one cloud record per computer up to date with its online flag, name and model state. The
// heartbeat loop goes through the Inbox, and each publish builds the whole record from the current
// state, so a later beat makes up for a failed save. Going offline sets the asleep flag before its
// last write; the loop checks that flag before each beat, so no new beat starts while it is set.
constexpr auto heartbeatInterval = 20s;
constexpr auto offlineTimeLimit = 3s;

QString macState(const TranscriberState& model)
{
    switch (model.kind()) {
    case TranscriberState::Kind::downloading:
        // Two decimals: a fraction of 0.456 gives "downloading:0.46".
        return QStringLiteral("downloading:") + QString::asprintf("%.2f", model.fraction());
    case TranscriberState::Kind::failed:
        return QStringLiteral("failed");
    case TranscriberState::Kind::ready:
        return QStringLiteral("ready");
    // A model that has not started loading is published as "loading" too.
    case TranscriberState::Kind::idle:
    case TranscriberState::Kind::loading:
        break;
    }
    return QStringLiteral("loading");
}

} // namespace

Presence::Presence(Inbox& inbox, Clock& clock, Settings& settings, CloudDatabase& cloud,
                   std::function<QString()> computerName)
    : m_inbox(inbox)
    , m_clock(clock)
    , m_settings(settings)
    , m_cloud(cloud)
    , m_computerName(std::move(computerName))
{
}

QCoro::Task<> Presence::runHeartbeat(QPointer<Inbox> inbox, Clock& clock)
{
    while (inbox) {
        if (!inbox->isAsleep() && inbox->zoneReady())
            co_await inbox->publishPresence(true);
        // The wait also runs when nothing was published, which keeps the loop from spinning. It
        // begins after the save returns, so beats are 20 s plus the save's time apart.
        co_await clock.sleep(heartbeatInterval);
    }
}

QString Presence::macName()
{
    // Asked for once and then kept, so a later rename does not show in this object's records.
    if (!m_macName)
        m_macName = m_computerName();
    return *m_macName;
}

QCoro::Task<> Presence::publishPresence(bool online)
{
    const QString macID = m_settings.macID();
    // The name is built from this computer's ID alone, so each publish addresses the same record.
    Record record(recordTypeMacPresence, RecordID {QStringLiteral("mac-") + macID, statusZoneID()});
    record.set(presenceField::macID, macID);
    record.set(presenceField::online, qint64(online ? 1 : 0));
    record.set(presenceField::macName, macName());
    record.set(presenceField::macState, macState(m_inbox.model()));

    const QList<Record> save {record};
    const OperationConfiguration configuration;
    try {
        co_await m_cloud.modifyRecords(save, QList<RecordID>(), SavePolicy::allKeys, true, configuration);
    } catch (...) {
        // The heartbeat writes the record again soon.
    }
}

QCoro::Task<> Presence::goOffline()
{
    m_inbox.setIsAsleep(true);
    co_await withTimeLimit(m_clock, offlineTimeLimit, publishPresence(false));
}

} // namespace voxlet

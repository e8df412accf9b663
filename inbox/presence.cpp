// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings.h"
#include "clock/time_limit.h"
#include "inbox/cloud_layout.h"
#include "inbox/inbox.h"

#include <QPointer>

namespace voxlet {

using namespace cloud;
using namespace std::chrono_literals;

namespace {

constexpr auto heartbeatInterval = 20s;
constexpr auto offlineTimeLimit = 3s;

QString macState(const TranscriberState& model)
{
    switch (model.kind()) {
    case TranscriberState::Kind::downloading:
        return QStringLiteral("downloading:") + QString::asprintf("%.2f", model.fraction());
    case TranscriberState::Kind::failed:
        return QStringLiteral("failed");
    case TranscriberState::Kind::ready:
        return QStringLiteral("ready");
    case TranscriberState::Kind::idle:
    case TranscriberState::Kind::loading:
        break;
    }
    return QStringLiteral("loading");
}

} // namespace

QCoro::Task<> runPresenceHeartbeat(QPointer<Inbox> inbox, Clock& clock)
{
    while (inbox) {
        if (!inbox->isAsleep() && inbox->zoneReady())
            co_await inbox->publishPresence(true);
        co_await clock.sleep(heartbeatInterval);
    }
}

QString Inbox::macName()
{
    if (!m_macName)
        m_macName = m_services.computerName();
    return *m_macName;
}

QCoro::Task<> Inbox::publishPresence(bool online)
{
    const QString macID = m_services.settings.macID();
    Record record(recordTypeMacPresence, RecordID {QStringLiteral("mac-") + macID, statusZoneID()});
    record.set(QStringLiteral("macID"), macID);
    record.set(QStringLiteral("online"), qint64(online ? 1 : 0));
    record.set(QStringLiteral("macName"), macName());
    record.set(QStringLiteral("macState"), macState(m_model));

    const QList<Record> save {record};
    const OperationConfiguration configuration;
    try {
        co_await m_services.cloud.modifyRecords(save, QList<RecordID>(), SavePolicy::allKeys, true, configuration);
    } catch (...) {
        // The heartbeat writes the record again soon.
    }
}

QCoro::Task<> Inbox::goOffline()
{
    setIsAsleep(true);
    co_await withTimeLimit(m_services.clock, offlineTimeLimit, publishPresence(false));
}

} // namespace voxlet

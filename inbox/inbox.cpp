// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/inbox.h"

#include "app/storage_folders.h"
#include "cloud/cloud_database.h"
#include "power/sleep_monitor.h"

#include <QPointer>
#include <QTimer>

namespace voxlet {

namespace {

// Checks the inbox for as long as it exists: every 3 s inside the fast-polling window,
// else every 15 s.
QCoro::Task<> runMainLoop(QPointer<Inbox> inbox, Clock& clock)
{
    while (inbox) {
        co_await inbox->check();
        if (!inbox)
            co_return;
        const bool fastPolling = clock.now() < inbox->sessionActiveUntil();
        co_await clock.sleep(fastPolling ? Milliseconds(3000) : Milliseconds(15000));
    }
}

} // namespace

Inbox::Inbox(InboxServices services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    m_status = QStringLiteral("Starting…");
    m_isBusy = false;
    m_history = History::load(m_services.folders.historyFolder());

    // Background work starts once the constructor has returned, from the event loop.
    QTimer::singleShot(0, this, &Inbox::startBackgroundWork);

    connect(&m_services.sleepMonitor, &SleepMonitor::willSleep, this, &Inbox::onWillSleep);
    connect(&m_services.sleepMonitor, &SleepMonitor::didWake, this, &Inbox::onDidWake);
    connect(&m_services.cloud, &cloud::CloudDatabase::remoteNotification, this, &Inbox::onCloudRecordingsChanged);
    connect(&m_services.cloud, &cloud::CloudDatabase::accountChanged, this, &Inbox::onAccountChanged);
}

Inbox::~Inbox() = default;

void Inbox::startBackgroundWork()
{
    runMainLoop(this, m_services.clock);
    runPresenceHeartbeat(this, m_services.clock);
}

std::optional<QString> Inbox::problemText() const
{
    switch (m_cloud.kind()) {
    case CloudState::Kind::checking:
    case CloudState::Kind::ready:
        if (m_model.kind() == TranscriberState::Kind::failed)
            return QStringLiteral("Speech model couldn't download");
        return std::nullopt;
    case CloudState::Kind::noAccount:
        return QStringLiteral("Sign in to iCloud on this Mac");
    case CloudState::Kind::needsAttention:
        return QStringLiteral("iCloud needs attention in System Settings");
    case CloudState::Kind::stuck:
        return QStringLiteral("iCloud on this Mac isn't responding");
    case CloudState::Kind::unavailable:
        return QStringLiteral("iCloud isn't reachable");
    }
    return std::nullopt;
}

void Inbox::onCloudRecordingsChanged()
{
    check();
}

void Inbox::onAccountChanged()
{
    setZoneReady(false);
    check();
}

void Inbox::onWillSleep()
{
    setIsAsleep(true);
    publishPresence(false);
}

void Inbox::onDidWake()
{
    setIsAsleep(false);
    check();
    publishPresence(true);
}

} // namespace voxlet

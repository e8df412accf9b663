// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/inbox.h"

#include "core/storage_folders.h"
#include "inbox/account_health.h"
#include "inbox/check_cycle.h"
#include "inbox/model_task.h"
#include "inbox/presence.h"
#include "platform/cloud/cloud_database.h"
#include "platform/power/sleep_monitor.h"
#include "platform/tasks/spawn.h"

#include <QTimer>

namespace voxlet {

Inbox::Inbox(InboxServices services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    // Written straight to the fields, without the setters' signals: nobody can be connected to
    // this object yet.
    m_status = QStringLiteral("Starting…");
    m_isBusy = false;
    m_history = History::load(m_services.folders.historyFolder());

    // The order matters: CheckCycle is given references to the recording processor, AccountHealth
    // and Presence, so these must exist first. Members are destroyed in reverse order of
    // declaration, so the check cycle also goes before them.
    m_recordings = m_services.makeRecordingProcessor(*this);
    m_accountHealth = std::make_unique<AccountHealth>(*this, m_services.clock, m_services.telemetry, m_services.cloud,
                                                      m_services.localAccounts);
    m_presence = std::make_unique<Presence>(*this, m_services.clock, m_services.settings, m_services.cloud,
                                            m_services.computerName);
    m_checkCycle = std::make_unique<CheckCycle>(*this, m_services.clock, m_services.settings, m_services.telemetry,
                                                m_services.cloud, *m_accountHealth, *m_presence, *m_recordings);
    m_modelTask = std::make_unique<ModelTask>(*this, m_services.transcriber, m_services.clock, m_services.telemetry);

    // Background work starts once the constructor has returned, from the event loop.
    QTimer::singleShot(0, this, &Inbox::startBackgroundWork);

    connect(&m_services.sleepMonitor, &SleepMonitor::willSleep, this, &Inbox::onWillSleep);
    connect(&m_services.sleepMonitor, &SleepMonitor::didWake, this, &Inbox::onDidWake);
    connect(&m_services.cloud, &cloud::CloudDatabase::remoteNotification, this, &Inbox::onCloudRecordingsChanged);
    connect(&m_services.cloud, &cloud::CloudDatabase::accountChanged, this, &Inbox::onAccountChanged);
}

// Defined here because deleting through a unique_ptr needs the complete types, most of which the
// header only forward-declares.
Inbox::~Inbox() = default;

void Inbox::startBackgroundWork()
{
    ensureModel(false);
    spawn(CheckCycle::runMainLoop(this, m_services.clock));
    spawn(Presence::runHeartbeat(this, m_services.clock));
}

QCoro::Task<> Inbox::check()
{
    return m_checkCycle->check();
}

void Inbox::resetAndCheck()
{
    m_accountHealth->resetAndCheck();
}

void Inbox::restartICloud()
{
    m_accountHealth->restartICloud();
}

void Inbox::ensureModel(bool force)
{
    // Without `force` this does nothing while a model loop runs, even during its 30 s wait after a
    // failure. With it, that loop's token is cancelled and a new loop starts. Success clears the
    // task, so a later call without `force` prepares the model again.
    m_modelTask->ensureModel(force);
}

QCoro::Task<> Inbox::publishPresence(bool online)
{
    return m_presence->publishPresence(online);
}

QCoro::Task<> Inbox::goOffline()
{
    return m_presence->goOffline();
}

std::optional<QString> Inbox::problemText() const
{
    // Cloud trouble hides model trouble: a failed model is named only while the cloud is checking
    // or ready. With no account and a failed model, the text is about signing in.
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
        return m_cloud.isBusy() ? busyStatus : QStringLiteral("iCloud isn't reachable");
    }
    return std::nullopt;
}

void Inbox::onCloudRecordingsChanged()
{
    spawn(check());
}

void Inbox::onAccountChanged()
{
    // Cleared before the check starts, since readiness established for the previous account says
    // nothing about the new one.
    setZoneReady(false);
    spawn(check());
}

void Inbox::onWillSleep()
{
    setIsAsleep(true);
    spawn(goOfflineBeforeSleep());
}

// The system waits for the offline record, as long as the save at quit may take.
QCoro::Task<> Inbox::goOfflineBeforeSleep()
{
    co_await goOffline();
    // Reached only once goOffline has finished, so the offline record gets its chance before the
    // machine sleeps.
    m_services.sleepMonitor.allowSleep();
}

void Inbox::onDidWake()
{
    setIsAsleep(false);
    // Must come before the check, which would otherwise be skipped. If 50 s of a wait remained at
    // sleep, 50 s would still remain on waking, however long the sleep lasted.
    m_checkCycle->forgetServiceWait();
    spawn(check());
    spawn(publishPresence(true));
}

} // namespace voxlet

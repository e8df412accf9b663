// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/check_cycle.h"

#include "core/cloud_layout.h"
#include "core/settings.h"
#include "core/telemetry.h"
#include "inbox/account_health.h"
#include "inbox/change_token_archive.h"
#include "inbox/inbox.h"
#include "inbox/presence.h"
#include "platform/tasks/spawn.h"

#include <QTimer>
#include <algorithm>

namespace voxlet {

using namespace cloud;

namespace {

constexpr double hungCheckSeconds = 300.0;
// Every database call runs with the same limits.
const OperationConfiguration databaseOperation;

QDateTime createdAtOrDistantPast(const Record& record)
{
    return recordDate(record, recordingField::createdAt).value_or(distantPast());
}

const CloudError* asCloudError(const std::exception_ptr& error, std::optional<CloudError>& holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const CloudError& cloudError) {
        holder = cloudError;
    } catch (...) {
    }
    return holder ? &*holder : nullptr;
}

bool isChangeTokenExpired(const CloudError& error)
{
    if (error.errorCode() == CloudErrorCode::changeTokenExpired)
        return true;
    if (error.errorCode() != CloudErrorCode::partialFailure)
        return false;
    return std::any_of(error.itemErrors().begin(), error.itemErrors().end(),
                       [](const auto& item) { return item.second.errorCode() == CloudErrorCode::changeTokenExpired; });
}

QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        return known.localizedDescription();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

} // namespace

CheckCycle::CheckCycle(Inbox& inbox, Clock& clock, Settings& settings, Telemetry& telemetry, CloudDatabase& cloud,
                       AccountHealth& accountHealth, Presence& presence, RecordingProcessor& recordings)
    : m_inbox(inbox)
    , m_clock(clock)
    , m_settings(settings)
    , m_telemetry(telemetry)
    , m_cloud(cloud)
    , m_accountHealth(accountHealth)
    , m_presence(presence)
    , m_recordings(recordings)
{
}

QCoro::Task<> CheckCycle::runMainLoop(QPointer<Inbox> inbox, Clock& clock)
{
    while (inbox) {
        co_await inbox->check();
        if (!inbox)
            co_return;
        const bool fastPolling = clock.monotonicNow() < inbox->sessionActiveUntil();
        co_await clock.sleep(fastPolling ? Milliseconds(3000) : Milliseconds(15000));
    }
}

QCoro::Task<> CheckCycle::check()
{
    // "Check Again" sets the state to checking: the user's own request is sent all the same.
    if (m_busyUntil && m_clock.monotonicNow() < *m_busyUntil && m_inbox.cloud().isBusy())
        co_return;
    if (m_inbox.isChecking()) {
        if (m_clock.secondsSince(m_inbox.checkStartedAt()) < hungCheckSeconds)
            co_return;
        m_telemetry.reportWarning(QStringLiteral("Inbox check stuck, starting a new one"));
    }
    m_inbox.setIsChecking(true);
    m_inbox.setCheckStartedAt(m_clock.monotonicNow());
    const MonotonicTime startedAt = m_inbox.checkStartedAt();
    const quint64 checkSerial = ++m_checkSerial;
    const qint64 startGeneration = m_inbox.generation();

    std::exception_ptr failure;
    try {
        if (!m_inbox.zoneReady()) {
            const bool ready = co_await ensureAccountAndZone(startGeneration);
            if (!ready || m_inbox.generation() != startGeneration) {
                finishCheck(startedAt, checkSerial);
                co_return;
            }
        }
        co_await fetchChanges(startGeneration);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        handleCheckError(failure, startedAt, checkSerial, startGeneration);
    else
        finishCheck(startedAt, checkSerial);
}

QCoro::Task<bool> CheckCycle::ensureAccountAndZone(qint64 startGeneration)
{
    const AccountStatus status = co_await m_accountHealth.fetchAccountStatus();
    // A reset while the status was on its way makes this answer stale.
    if (m_inbox.generation() != startGeneration)
        co_return false;
    if (status != AccountStatus::available) {
        m_accountHealth.applyAccountStatus(status);
        co_return false;
    }
    m_inbox.setLastReportedAccountStatus(std::nullopt);

    // GCC12-COROUTINES: named locals.
    const QList<RecordZoneID> zones {recordingsZoneID(), statusZoneID()};
    co_await m_cloud.saveZones(zones, databaseOperation);
    if (m_inbox.generation() != startGeneration)
        co_return false;
    m_inbox.setZoneReady(true);
    m_inbox.setCloud(CloudState::ready());

    try {
        co_await m_cloud.saveSubscription(recordingsSubscription(), databaseOperation);
    } catch (...) {
        // Without the subscription, polling still finds every recording.
    }
    co_await m_presence.publishPresence(true);
    try {
        const QList<RecordID> legacy {legacyPresenceRecordID()};
        co_await m_cloud.modifyRecords(QList<Record>(), legacy, SavePolicy::ifServerRecordUnchanged, true,
                                       databaseOperation);
    } catch (...) {
        // The legacy record is gone already, or will be at the next recovery.
    }
    co_return true;
}

QCoro::Task<> CheckCycle::fetchChanges(qint64 startGeneration)
{
    std::optional<ServerChangeToken> token = loadChangeToken();
    for (;;) {
        const ZoneChanges changes = co_await m_cloud.recordZoneChanges(recordingsZoneID(), token, databaseOperation);
        QList<Record> records;
        for (const auto& result : changes.records) {
            if (result.record)
                records.append(*result.record);
        }
        std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
            return createdAtOrDistantPast(a) < createdAtOrDistantPast(b);
        });

        bool allHandled = true;
        for (const auto& record : records) {
            if (record.recordType() == recordTypeClientPing) {
                extendSession(record);
            } else if (record.recordType() == recordTypeRecording) {
                extendSession(record);
                if (!co_await m_recordings.processRecording(record))
                    allHandled = false;
            }
        }
        // The same changes come again at the next check until every recording is settled.
        if (!allHandled)
            co_return;
        saveChangeToken(changes.changeToken);
        // A stored token is a new one: when it expires, dropping it is worth one more try.
        m_tokenJustReset = false;
        if (!changes.moreComing)
            break;
        token = loadChangeToken();
    }

    if (m_inbox.generation() != startGeneration)
        co_return;
    m_inbox.setCloud(CloudState::ready());
    m_inbox.setTroubleSince(std::nullopt);
    const bool complaint = m_inbox.status() == QStringLiteral("Starting…")
        || m_inbox.status().contains(QStringLiteral("iCloud"))
        || m_inbox.status().startsWith(QStringLiteral("Sign in"));
    if (!m_inbox.isBusy() && complaint)
        m_inbox.setStatus(QStringLiteral("Ready"));
}

void CheckCycle::handleCheckError(const std::exception_ptr& error, MonotonicTime startedAt, quint64 checkSerial,
                                  qint64 startGeneration)
{
    std::optional<CloudError> holder;
    const CloudError* cloudError = asCloudError(error, holder);

    // The token is reset once; expiring again from the beginning is trouble like any other, retried
    // at the main loop's pace, not at once.
    if (cloudError && isChangeTokenExpired(*cloudError) && !m_tokenJustReset) {
        m_tokenJustReset = true;
        m_settings.setZoneChangeToken(std::nullopt);
        // Runs once this check has released the flag, and fetches from the beginning.
        QTimer::singleShot(0, &m_inbox, [this] { spawn(check()); });
        finishCheck(startedAt, checkSerial);
        return;
    }
    if (m_inbox.generation() != startGeneration) {
        finishCheck(startedAt, checkSerial);
        return;
    }

    const QString description = describe(error);
    const bool networkError = cloudError
        && (cloudError->errorCode() == CloudErrorCode::networkUnavailable
            || cloudError->errorCode() == CloudErrorCode::networkFailure);
    // A service that asks to be tried later (another program holding the store's write lock, a
    // web service slowing the program down) is neither a fault to report nor trouble that grows
    // into "not responding"; asking sooner would only keep it busy.
    const bool busy = cloudError && cloudError->retryAfter()
        && (cloudError->errorCode() == CloudErrorCode::serviceUnavailable
            || cloudError->errorCode() == CloudErrorCode::requestRateLimited);
    if (busy)
        m_busyUntil = m_clock.monotonicNow() + *cloudError->retryAfter();
    const bool alreadyShown = m_inbox.cloud() == CloudState::unavailable(description);
    if (!alreadyShown && !networkError && !busy) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& reported) {
            m_telemetry.reportError(reported, QStringLiteral("cloudkit"));
        } catch (...) {
        }
    }

    if (busy)
        m_inbox.setCloud(CloudState::busy(description));
    else if (networkError)
        m_inbox.setCloud(CloudState::unavailable(description));
    else if (cloudError && cloudError->errorCode() == CloudErrorCode::notAuthenticated)
        m_accountHealth.reportTrouble(CloudState::noAccount());
    else
        m_accountHealth.reportTrouble(CloudState::unavailable(description));

    if (m_inbox.cloud().kind() == CloudState::Kind::stuck)
        m_inbox.setStatus(QStringLiteral("iCloud isn't responding"));
    else
        m_inbox.setStatus(busy ? busyStatus : QStringLiteral("iCloud isn't reachable"));
    m_inbox.setZoneReady(false);
    finishCheck(startedAt, checkSerial);
}

void CheckCycle::finishCheck(MonotonicTime startedAt, quint64 checkSerial)
{
    if (m_inbox.checkStartedAt() == startedAt && m_checkSerial == checkSerial)
        m_inbox.setIsChecking(false);
}

void CheckCycle::extendSession(const Record& record)
{
    const QDateTime now = m_clock.now();
    // A date in the future (a phone clock ahead, a hostile record) must not keep fast polling on.
    const QDateTime modified = std::min(record.modificationDate().value_or(now), now);
    // The window's end comes from a record date; what is left of it runs on the monotonic clock.
    const Milliseconds left = Milliseconds(now.msecsTo(modified)) + Milliseconds(qint64(Inbox::sessionLength * 1000));
    if (left <= Milliseconds::zero())
        return;
    const MonotonicTime until = m_clock.monotonicNow() + left;
    if (until > m_inbox.sessionActiveUntil())
        m_inbox.setSessionActiveUntil(until);
}

std::optional<ServerChangeToken> CheckCycle::loadChangeToken() const
{
    const auto archive = m_settings.zoneChangeToken();
    return archive ? unarchiveChangeToken(*archive) : std::nullopt;
}

void CheckCycle::saveChangeToken(const std::optional<ServerChangeToken>& token)
{
    m_settings.setZoneChangeToken(token ? std::optional(archiveChangeToken(*token)) : std::nullopt);
}

} // namespace voxlet

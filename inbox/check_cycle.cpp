// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/settings.h"
#include "app/telemetry.h"
#include "inbox/change_token.h"
#include "inbox/cloud_layout.h"
#include "inbox/inbox.h"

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
    const auto* createdAt = record.get<QDateTime>(QStringLiteral("createdAt"));
    return createdAt ? *createdAt : distantPast();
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

QCoro::Task<> Inbox::check()
{
    if (m_isChecking) {
        if (m_services.clock.secondsSince(m_checkStartedAt) < hungCheckSeconds)
            co_return;
        m_services.telemetry.reportWarning(QStringLiteral("Inbox check stuck, starting a new one"));
    }
    setIsChecking(true);
    setCheckStartedAt(m_services.clock.now());
    const QDateTime startedAt = m_checkStartedAt;
    const quint64 checkSerial = ++m_checkSerial;
    const qint64 startGeneration = m_generation;

    std::exception_ptr failure;
    try {
        if (!m_zoneReady) {
            const bool ready = co_await ensureAccountAndZone(startGeneration);
            if (!ready || m_generation != startGeneration) {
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

QCoro::Task<bool> Inbox::ensureAccountAndZone(qint64 startGeneration)
{
    const AccountStatus status = co_await fetchAccountStatus();
    // A reset while the status was on its way makes this answer stale.
    if (m_generation != startGeneration)
        co_return false;
    if (status != AccountStatus::available) {
        applyAccountStatus(status);
        co_return false;
    }
    setLastReportedAccountStatus(std::nullopt);

    // WORKAROUND: GCC 12 miscompiles braced temporaries inside co_await; use named locals.
    const QList<RecordZoneID> zones {recordingsZoneID(), statusZoneID()};
    co_await m_services.cloud.saveZones(zones, databaseOperation);
    if (m_generation != startGeneration)
        co_return false;
    setZoneReady(true);
    setCloud(CloudState::ready());

    try {
        co_await m_services.cloud.saveSubscription(recordingsSubscription(), databaseOperation);
    } catch (...) {
        // Without the subscription, polling still finds every recording.
    }
    co_await publishPresence(true);
    try {
        const QList<RecordID> legacy {legacyPresenceRecordID()};
        co_await m_services.cloud.modifyRecords(QList<Record>(), legacy, SavePolicy::ifServerRecordUnchanged, true,
                                                databaseOperation);
    } catch (...) {
        // The legacy record is gone already, or will be at the next recovery.
    }
    co_return true;
}

QCoro::Task<> Inbox::fetchChanges(qint64 startGeneration)
{
    std::optional<ServerChangeToken> token = loadChangeToken();
    for (;;) {
        const ZoneChanges changes
            = co_await m_services.cloud.recordZoneChanges(recordingsZoneID(), token, databaseOperation);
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
                if (!co_await processRecording(record))
                    allHandled = false;
            }
        }
        // The same changes come again at the next check until every recording is settled.
        if (!allHandled)
            co_return;
        saveChangeToken(changes.changeToken);
        if (!changes.moreComing)
            break;
        token = loadChangeToken();
    }

    if (m_generation != startGeneration)
        co_return;
    setCloud(CloudState::ready());
    setTroubleSince(std::nullopt);
    const bool complaint = m_status == QStringLiteral("Starting…") || m_status.contains(QStringLiteral("iCloud"))
        || m_status.startsWith(QStringLiteral("Sign in"));
    if (!m_isBusy && complaint)
        setStatus(QStringLiteral("Ready"));
}

void Inbox::handleCheckError(const std::exception_ptr& error, const QDateTime& startedAt, quint64 checkSerial,
                             qint64 startGeneration)
{
    std::optional<CloudError> holder;
    const CloudError* cloudError = asCloudError(error, holder);

    if (cloudError && isChangeTokenExpired(*cloudError)) {
        m_services.settings.setZoneChangeToken(std::nullopt);
        // Runs once this check has released the flag, and fetches from the beginning.
        QTimer::singleShot(0, this, [this] { check(); });
        finishCheck(startedAt, checkSerial);
        return;
    }
    if (m_generation != startGeneration) {
        finishCheck(startedAt, checkSerial);
        return;
    }

    const QString description = describe(error);
    const bool networkError = cloudError
        && (cloudError->errorCode() == CloudErrorCode::networkUnavailable
            || cloudError->errorCode() == CloudErrorCode::networkFailure);
    const bool alreadyShown = m_cloud == CloudState::unavailable(description);
    if (!alreadyShown && !networkError) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& reported) {
            m_services.telemetry.reportError(reported, QStringLiteral("cloudkit"));
        } catch (...) {
        }
    }

    if (networkError)
        setCloud(CloudState::unavailable(description));
    else if (cloudError && cloudError->errorCode() == CloudErrorCode::notAuthenticated)
        reportTrouble(CloudState::noAccount());
    else
        reportTrouble(CloudState::unavailable(description));

    setStatus(m_cloud.kind() == CloudState::Kind::stuck ? QStringLiteral("iCloud isn't responding")
                                                        : QStringLiteral("iCloud isn't reachable"));
    setZoneReady(false);
    finishCheck(startedAt, checkSerial);
}

void Inbox::finishCheck(const QDateTime& startedAt, quint64 checkSerial)
{
    if (m_checkStartedAt == startedAt && m_checkSerial == checkSerial)
        setIsChecking(false);
}

void Inbox::extendSession(const Record& record)
{
    const QDateTime modified = record.modificationDate().value_or(m_services.clock.now());
    const QDateTime until = modified.addMSecs(qint64(sessionLength * 1000));
    if (until > m_sessionActiveUntil)
        setSessionActiveUntil(until);
}

std::optional<ServerChangeToken> Inbox::loadChangeToken() const
{
    const auto archive = m_services.settings.zoneChangeToken();
    return archive ? unarchiveChangeToken(*archive) : std::nullopt;
}

void Inbox::saveChangeToken(const std::optional<ServerChangeToken>& token)
{
    m_services.settings.setZoneChangeToken(token ? std::optional(archiveChangeToken(*token)) : std::nullopt);
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/telemetry.h"
#include "clock/time_limit.h"
#include "cloud/local_accounts.h"
#include "inbox/inbox.h"

#include <QPointer>

namespace voxlet {

using namespace cloud;
using namespace std::chrono_literals;

namespace {

constexpr auto accountStatusTimeLimit = 15s;
constexpr double troubleLimitSeconds = 120.0;
constexpr auto restartPause = 5s;

QCoro::Task<> restartThenCheck(QPointer<Inbox> inbox, CloudDatabase& cloud, Clock& clock)
{
    co_await cloud.restartService();
    co_await clock.sleep(restartPause);
    if (inbox)
        inbox->resetAndCheck();
}

} // namespace

QCoro::Task<AccountStatus> Inbox::fetchAccountStatus()
{
    // The request cannot be interrupted: when the limit wins, its late answer is dropped.
    const OperationConfiguration configuration;
    const auto status = co_await withTimeLimit(m_services.clock, accountStatusTimeLimit,
                                               m_services.cloud.accountStatus(configuration));
    co_return status.value_or(AccountStatus::couldNotDetermine);
}

void Inbox::applyAccountStatus(AccountStatus status)
{
    if (status == AccountStatus::noAccount)
        reportTrouble(CloudState::noAccount());
    else if (status == AccountStatus::temporarilyUnavailable)
        reportTrouble(CloudState::needsAttention());
    else
        reportTrouble(CloudState::checking());

    switch (m_cloud.kind()) {
    case CloudState::Kind::noAccount:
        setStatus(QStringLiteral("Sign in to iCloud"));
        break;
    case CloudState::Kind::stuck:
        setStatus(QStringLiteral("iCloud isn't responding"));
        break;
    case CloudState::Kind::needsAttention:
        setStatus(QStringLiteral("iCloud needs attention in System Settings"));
        break;
    default:
        setStatus(QStringLiteral("Checking iCloud…"));
        break;
    }

    const int code = static_cast<int>(status);
    if (m_lastReportedAccountStatus != code) {
        setLastReportedAccountStatus(code);
        m_services.telemetry.reportWarning(QStringLiteral("iCloud account not available"),
                                           {{QStringLiteral("status"), code}});
    }
}

void Inbox::reportTrouble(const CloudState& state)
{
    const QDateTime since = m_troubleSince.value_or(m_services.clock.now());
    setTroubleSince(since);

    CloudState result = state;
    if (isSignedInLocally()) {
        if (state.kind() == CloudState::Kind::noAccount)
            result = CloudState::stuck();
        else if (state.kind() != CloudState::Kind::needsAttention
                 && m_services.clock.secondsSince(since) > troubleLimitSeconds)
            result = CloudState::stuck();
    }
    if (result.kind() == CloudState::Kind::stuck && m_cloud.kind() != CloudState::Kind::stuck)
        m_services.telemetry.reportWarning(QStringLiteral("iCloud stuck while signed in"));
    setCloud(result);
}

bool Inbox::isSignedInLocally() const
{
    return m_services.localAccounts.isSignedInLocally();
}

void Inbox::resetAndCheck()
{
    bumpGeneration();
    setZoneReady(false);
    setIsChecking(false);
    setCloud(CloudState::checking());
    setStatus(QStringLiteral("Checking iCloud…"));
    check();
}

void Inbox::restartICloud()
{
    setCloud(CloudState::checking());
    setStatus(QStringLiteral("Restarting iCloud…"));
    m_services.telemetry.logEvent(QStringLiteral("icloud_restart"));
    restartThenCheck(this, m_services.cloud, m_services.clock);
}

} // namespace voxlet

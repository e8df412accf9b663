// SPDX-License-Identifier: GPL-3.0-or-later
#include "inbox/account_health.h"

#include "core/telemetry.h"
#include "inbox/inbox.h"
#include "platform/clock/time_limit.h"
#include "platform/cloud/local_accounts.h"
#include "platform/tasks/spawn.h"

#include <QPointer>

namespace voxlet {

using namespace cloud;
using namespace std::chrono_literals;

namespace {

// Turns failed account checks and cloud errors into the state and status text that the Inbox
// shows, and restarts a check on request. Trouble passes through reportTrouble, which remembers
// when it began and decides whether it now counts as stuck. Recovery resets the Inbox's check
// state and then spawns a new check. The state itself is kept in the Inbox, where the check cycle
// reads and clears it.
constexpr auto accountStatusTimeLimit = 15s;
constexpr double troubleLimitSeconds = 120.0;
constexpr auto restartPause = 5s;

// The Inbox may be destroyed during the waits, so it is held by a QPointer and tested before use.
// The database and the clock are plain references and must outlive the coroutine.
QCoro::Task<> restartThenCheck(QPointer<Inbox> inbox, CloudDatabase& cloud, Clock& clock)
{
    co_await cloud.restartService();
    co_await clock.sleep(restartPause);
    if (inbox)
        inbox->resetAndCheck();
}

} // namespace

AccountHealth::AccountHealth(Inbox& inbox, Clock& clock, Telemetry& telemetry, CloudDatabase& cloud,
                             const LocalAccounts& localAccounts)
    : m_inbox(inbox)
    , m_clock(clock)
    , m_telemetry(telemetry)
    , m_cloud(cloud)
    , m_localAccounts(localAccounts)
{
}

QCoro::Task<AccountStatus> AccountHealth::fetchAccountStatus()
{
    // The request cannot be interrupted: when the limit wins, its late answer is dropped.
    const OperationConfiguration configuration;
    const auto status = co_await withTimeLimit(m_clock, accountStatusTimeLimit, m_cloud.accountStatus(configuration));
    co_return status.value_or(AccountStatus::couldNotDetermine);
}

void AccountHealth::applyAccountStatus(AccountStatus status)
{
    // A status that is neither of the two named ones, such as couldNotDetermine after a timeout,
    // is shown as checking until it has lasted long enough to count as stuck.
    if (status == AccountStatus::noAccount)
        reportTrouble(CloudState::noAccount());
    else if (status == AccountStatus::temporarilyUnavailable)
        reportTrouble(CloudState::needsAttention());
    else
        reportTrouble(CloudState::checking());

    // Reads the state back instead of using the status, because reportTrouble may have turned a
    // missing account into stuck.
    switch (m_inbox.cloud().kind()) {
    case CloudState::Kind::noAccount:
        m_inbox.setStatus(QStringLiteral("Sign in to iCloud"));
        break;
    case CloudState::Kind::stuck:
        m_inbox.setStatus(QStringLiteral("iCloud isn't responding"));
        break;
    case CloudState::Kind::needsAttention:
        m_inbox.setStatus(QStringLiteral("iCloud needs attention in System Settings"));
        break;
    default:
        m_inbox.setStatus(QStringLiteral("Checking iCloud…"));
        break;
    }

    const int code = static_cast<int>(status);
    // Repeated checks with the same code warn once. The check cycle clears the stored code when
    // the account is available, so a later relapse is reported again.
    if (m_inbox.lastReportedAccountStatus() != code) {
        m_inbox.setLastReportedAccountStatus(code);
        m_telemetry.reportWarning(QStringLiteral("iCloud account not available"), {{QStringLiteral("status"), code}});
    }
}

void AccountHealth::reportTrouble(const CloudState& state)
{
    // Keeps the start of trouble already under way; a new start on each failure would never let
    // the limit pass.
    const MonotonicTime since = m_inbox.troubleSince().value_or(m_clock.monotonicNow());
    m_inbox.setTroubleSince(since);

    CloudState result = state;
    // With a local sign-in, a missing account is stuck at once. Other trouble is still shown as
    // given at 119 s and as stuck at 121 s, except needsAttention, which stays as it is.
    if (m_localAccounts.isSignedInLocally()) {
        if (state.kind() == CloudState::Kind::noAccount)
            result = CloudState::stuck();
        else if (state.kind() != CloudState::Kind::needsAttention && m_clock.secondsSince(since) > troubleLimitSeconds)
            result = CloudState::stuck();
    }
    // Compared before the new state is stored, so the warning is sent on entering stuck and not on
    // each failure after it.
    if (result.kind() == CloudState::Kind::stuck && m_inbox.cloud().kind() != CloudState::Kind::stuck)
        m_telemetry.reportWarning(QStringLiteral("iCloud stuck while signed in"));
    m_inbox.setCloud(result);
}

void AccountHealth::resetAndCheck()
{
    // A running check compares this number with the one it started with and drops its results when
    // they differ.
    m_inbox.bumpGeneration();
    m_inbox.setZoneReady(false);
    // Without this, the new check would see one still running and return at once.
    m_inbox.setIsChecking(false);
    m_inbox.setCloud(CloudState::checking());
    m_inbox.setStatus(QStringLiteral("Checking iCloud…"));
    spawn(m_inbox.check());
}

void AccountHealth::restartICloud()
{
    m_inbox.setCloud(CloudState::checking());
    m_inbox.setStatus(QStringLiteral("Restarting iCloud…"));
    m_telemetry.logEvent(QStringLiteral("icloud_restart"));
    spawn(restartThenCheck(&m_inbox, m_cloud, m_clock));
}

} // namespace voxlet

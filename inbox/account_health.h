// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "inbox/cloud_state.h"
#include "platform/cloud/cloud_database.h"

#include <QCoro/QCoroTask>

namespace voxlet {

class Clock;
class Inbox;
class Telemetry;
namespace cloud {
class LocalAccounts;
} // namespace cloud

// Tells a missing account from a cloud service that keeps failing, and recovers: writes the
// Inbox's `cloud`, `troubleSince` and `lastReportedAccountStatus`, and the status texts of
// account trouble.
class AccountHealth
{
public:
    AccountHealth(Inbox& inbox, Clock& clock, Telemetry& telemetry, cloud::CloudDatabase& cloud,
                  const cloud::LocalAccounts& localAccounts);

    // The account status, or couldNotDetermine when it takes longer than 15 s.
    QCoro::Task<cloud::AccountStatus> fetchAccountStatus();
    // An account that is not available: the state, the status text and one warning per code.
    void applyAccountStatus(cloud::AccountStatus status);
    // Sets `cloud` to `state`, or to stuck when this computer is signed in locally and the
    // trouble is a missing account or has lasted over 120 s.
    void reportTrouble(const CloudState& state);

    // Drops the results of running checks and checks again from the account check.
    void resetAndCheck();
    // Runs the cloud backend's restart step, waits, then resets and checks.
    void restartICloud();

private:
    Inbox& m_inbox;
    Clock& m_clock;
    Telemetry& m_telemetry;
    cloud::CloudDatabase& m_cloud;
    const cloud::LocalAccounts& m_localAccounts;
};

} // namespace voxlet

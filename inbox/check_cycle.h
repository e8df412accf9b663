// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/clock.h"
#include "platform/cloud/cloud_database.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <exception>
#include <optional>

namespace voxlet {

class AccountHealth;
class Inbox;
class Presence;
class RecordingProcessor;
class Settings;
class Telemetry;

// One pass over the cloud inbox: the account and zones made sure of, the zone's changes
// since the stored token fetched oldest first and handed to the recording processor, and
// cloud errors turned into states and texts. Writes the Inbox's check flags, `zoneReady`,
// `sessionActiveUntil` and, on success or failure, `cloud` and `status`.
class CheckCycle
{
public:
    CheckCycle(Inbox& inbox, Clock& clock, Settings& settings, Telemetry& telemetry, cloud::CloudDatabase& cloud,
               AccountHealth& accountHealth, Presence& presence, RecordingProcessor& recordings);

    // Returns when finished or skipped: while another check runs, and while the cloud is busy
    // and asked to be left alone for a while. Never throws.
    QCoro::Task<> check();

    // Checks for as long as the inbox exists: every 3 s inside the fast-polling window,
    // else every 15 s.
    static QCoro::Task<> runMainLoop(QPointer<Inbox> inbox, Clock& clock);

    // The monotonic clock stands still while the machine sleeps: after a wake, a wait the
    // service asked for is taken as over, and the service says again if it is not.
    void forgetServiceWait() { m_busyUntil.reset(); }

private:
    QCoro::Task<bool> ensureAccountAndZone(qint64 startGeneration);
    QCoro::Task<> fetchChanges(qint64 startGeneration);
    void handleCheckError(const std::exception_ptr& error, MonotonicTime startedAt, quint64 checkSerial,
                          qint64 startGeneration);
    void finishCheck(MonotonicTime startedAt, quint64 checkSerial);
    void extendSession(const cloud::Record& record);
    std::optional<cloud::ServerChangeToken> loadChangeToken() const;
    void saveChangeToken(const std::optional<cloud::ServerChangeToken>& token);

    Inbox& m_inbox;
    Clock& m_clock;
    Settings& m_settings;
    Telemetry& m_telemetry;
    cloud::CloudDatabase& m_cloud;
    AccountHealth& m_accountHealth;
    Presence& m_presence;
    RecordingProcessor& m_recordings;
    // Tells apart two checks that started at the same instant, so that one never releases
    // the other's flag.
    quint64 m_checkSerial = 0;
    // Set when an expired token was dropped, until a fetch stores a token again.
    bool m_tokenJustReset = false;
    // A busy service said when to ask again; no check starts before.
    std::optional<MonotonicTime> m_busyUntil;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "delivery/history.h"
#include "inbox/cloud_state.h"
#include "inbox/recording_processor.h"
#include "platform/clock/clock.h"
#include "platform/cloud/cloud_database.h"
#include "transcription/transcriber_state.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace voxlet {

class AccountHealth;
class CheckCycle;
class Inbox;
class ModelTask;
class Presence;
class Settings;
class StorageFolders;
class Telemetry;
class SleepMonitor;
class Transcriber;
namespace cloud {
class LocalAccounts;
} // namespace cloud

// What the Inbox needs from the rest of the program; all outlive it.
struct InboxServices
{
    Clock& clock;
    Settings& settings;
    Telemetry& telemetry;
    StorageFolders& folders;
    cloud::CloudDatabase& cloud;
    const cloud::LocalAccounts& localAccounts;
    SleepMonitor& sleepMonitor;
    Transcriber& transcriber;
    // The computer's user-visible name; asked once.
    std::function<QString()> computerName;
    // Makes the processor of fetched recordings, which the Inbox then owns.
    std::function<std::unique_ptr<RecordingProcessor>(Inbox&)> makeRecordingProcessor;
};

// The program's central object: all observable state of the running program, owned by the
// main thread. Every field notifies its observers when it changes; writing an equal value
// notifies nobody, while writes of `history` and increments of `generation` always notify.
// Its behaviour lives in classes of its own (CheckCycle, AccountHealth, Presence, ModelTask and
// the RecordingProcessor), which it owns and which write its fields through the setters below.
class Inbox : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)
    Q_PROPERTY(voxlet::CloudState cloud READ cloud NOTIFY cloudChanged)
    Q_PROPERTY(voxlet::TranscriberState model READ model NOTIFY modelChanged)
    Q_PROPERTY(qint64 receivedCount READ receivedCount NOTIFY receivedCountChanged)

public:
    explicit Inbox(InboxServices services, QObject* parent = nullptr);
    ~Inbox() override;

    static constexpr int maxAttempts = 3;
    static constexpr double sessionLength = 300.0;

    const QString& status() const { return m_status; }
    bool isBusy() const { return m_isBusy; }
    const History& history() const { return m_history; }
    const CloudState& cloud() const { return m_cloud; }
    const TranscriberState& model() const { return m_model; }
    qint64 receivedCount() const { return m_receivedCount; }
    bool zoneReady() const { return m_zoneReady; }
    bool isChecking() const { return m_isChecking; }
    MonotonicTime checkStartedAt() const { return m_checkStartedAt; }
    const std::optional<int>& lastReportedAccountStatus() const { return m_lastReportedAccountStatus; }
    qint64 generation() const { return m_generation; }
    const std::optional<MonotonicTime>& troubleSince() const { return m_troubleSince; }
    const QMap<QString, int>& failures() const { return m_failures; }
    MonotonicTime sessionActiveUntil() const { return m_sessionActiveUntil; }
    bool isAsleep() const { return m_isAsleep; }

    // The problem the menu puts first, if any.
    std::optional<QString> problemText() const;

    // One check of the cloud inbox; returns when finished or skipped. Never throws.
    QCoro::Task<> check();
    // Drops the results of running checks and checks again from the account check.
    void resetAndCheck();
    // Runs the cloud backend's restart step, waits, then resets and checks.
    void restartICloud();

    // Starts getting the speech model ready unless that runs already; with `force` ("Retry
    // Now"), starts again at once.
    void ensureModel(bool force);

    // Writes this computer's presence record; failures are ignored.
    QCoro::Task<> publishPresence(bool online);
    // Marks the inbox asleep and publishes it offline, waiting at most 3 s. Before quitting.
    QCoro::Task<> goOffline();

signals:
    void statusChanged();
    void isBusyChanged();
    void historyChanged();
    void cloudChanged();
    void modelChanged();
    void receivedCountChanged();
    void zoneReadyChanged();
    void isCheckingChanged();
    void checkStartedAtChanged();
    void lastReportedAccountStatusChanged();
    void generationChanged();
    void troubleSinceChanged();
    void failuresChanged();
    void sessionActiveUntilChanged();
    void isAsleepChanged();

public:
    // Writers of the fields, for the parts of the program that own them; main thread only.
    void setStatus(const QString& value) { assign(m_status, value, &Inbox::statusChanged); }
    void setIsBusy(bool value) { assign(m_isBusy, value, &Inbox::isBusyChanged); }
    void setHistory(const History& value)
    {
        m_history = value;
        emit historyChanged();
    }
    void setCloud(const CloudState& value) { assign(m_cloud, value, &Inbox::cloudChanged); }
    void setModel(const TranscriberState& value) { assign(m_model, value, &Inbox::modelChanged); }
    void setReceivedCount(qint64 value) { assign(m_receivedCount, value, &Inbox::receivedCountChanged); }
    void setZoneReady(bool value) { assign(m_zoneReady, value, &Inbox::zoneReadyChanged); }
    void setIsChecking(bool value) { assign(m_isChecking, value, &Inbox::isCheckingChanged); }
    void setCheckStartedAt(MonotonicTime value) { assign(m_checkStartedAt, value, &Inbox::checkStartedAtChanged); }
    void setLastReportedAccountStatus(const std::optional<int>& value)
    {
        assign(m_lastReportedAccountStatus, value, &Inbox::lastReportedAccountStatusChanged);
    }
    void bumpGeneration()
    {
        ++m_generation;
        emit generationChanged();
    }
    void setTroubleSince(const std::optional<MonotonicTime>& value)
    {
        assign(m_troubleSince, value, &Inbox::troubleSinceChanged);
    }
    void setFailures(const QMap<QString, int>& value) { assign(m_failures, value, &Inbox::failuresChanged); }
    void setSessionActiveUntil(MonotonicTime value)
    {
        assign(m_sessionActiveUntil, value, &Inbox::sessionActiveUntilChanged);
    }
    void setIsAsleep(bool value) { assign(m_isAsleep, value, &Inbox::isAsleepChanged); }

private:
    template <typename T> void assign(T& field, const T& value, void (Inbox::*changed)())
    {
        if (field == value)
            return;
        field = value;
        emit(this->*changed)();
    }

    void startBackgroundWork();
    void onCloudRecordingsChanged();
    void onAccountChanged();
    void onWillSleep();
    void onDidWake();
    QCoro::Task<> goOfflineBeforeSleep();

    InboxServices m_services;

    QString m_status;
    bool m_isBusy = false;
    History m_history;
    CloudState m_cloud = CloudState::checking();
    TranscriberState m_model = TranscriberState::idle();
    qint64 m_receivedCount = 0;
    bool m_zoneReady = false;
    bool m_isChecking = false;
    // This, `m_troubleSince` and `m_sessionActiveUntil` are monotonic readings, so that setting
    // the wall clock moves no time limit; the zero reading stands for "long ago".
    MonotonicTime m_checkStartedAt;
    std::optional<int> m_lastReportedAccountStatus;
    qint64 m_generation = 0;
    std::optional<MonotonicTime> m_troubleSince;
    QMap<QString, int> m_failures;
    MonotonicTime m_sessionActiveUntil;
    bool m_isAsleep = false;

    std::unique_ptr<RecordingProcessor> m_recordings;
    std::unique_ptr<AccountHealth> m_accountHealth;
    std::unique_ptr<Presence> m_presence;
    std::unique_ptr<CheckCycle> m_checkCycle;
    std::unique_ptr<ModelTask> m_modelTask;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/clock/cancellation.h"
#include "setup/step_row.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

class QPushButton;
class QScrollArea;

namespace voxlet {

class Clock;
class Delivery;
class Inbox;
class LoginItem;
class Settings;
class Telemetry;

// What the setup window reads and changes; all outlive it.
struct SetupServices
{
    Inbox& inbox;
    Settings& settings;
    Delivery& delivery;
    LoginItem& loginItem;
    Telemetry& telemetry;
    Clock& clock;
    // Where the user signs in to the cloud account.
    std::function<void()> openAccountSettings;
    // Starts a new attempt at the speech model at once.
    std::function<void()> retryModel;
};

// The setup window's content: a welcome header, the five steps (iCloud, speech model,
// auto-paste, open at login, try it) derived afresh whenever what they show changes, and
// Done. While on screen it re-reads auto-paste trust and the login item every second.
class SetupView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int fixedWidth = 540;

    explicit SetupView(SetupServices services, QWidget* parent = nullptr);
    ~SetupView() override;

    enum Step
    {
        iCloudStep,
        speechModelStep,
        autoPasteStep,
        openAtLoginStep,
        tryItStep
    };
    StepRow* row(Step step) const { return m_rows[step]; }

    void refreshChecks();
    void setupAppeared();
    void finishSetup();
    void enableAutoPaste();

signals:
    // Done was pressed; the window has been closed.
    void finished();

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeSteps();
    QWidget* makeFooter();
    void setOpenAtLogin(bool on);
    void showRows();
    void orderTabs();
    void fitToContent();
    static QCoro::Task<> runTicks(QPointer<SetupView> view, Clock& clock, Cancellation cancel);

    SetupServices m_services;
    bool m_isTrusted;
    bool m_autoPasteOn;
    bool m_openAtLogin;
    qint64 m_receivedAtOpen = 0;
    std::array<StepRow*, 5> m_rows {};
    QPushButton* m_done = nullptr;
    QScrollArea* m_steps = nullptr;
    std::shared_ptr<CancellationSource> m_ticks;
};

} // namespace voxlet

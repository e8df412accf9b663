// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/settings.h"
#include "app/storage_folders.h"
#include "app/telemetry.h"
#include "inbox/inbox.h"
#include "power/sleep_monitor.h"
#include "support/fake_cloud.h"
#include "support/memory_defaults.h"
#include "support/recording_telemetry.h"
#include "support/virtual_clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace voxlet::test {

// An Inbox whose recording processing is scripted: it notes each record it is given and
// answers from `settled` (true when absent).
class ScriptedInbox : public Inbox
{
public:
    using Inbox::Inbox;

    QStringList processed;
    QMap<QString, bool> settled;

protected:
    QCoro::Task<bool> processRecording(const cloud::Record& record) override
    {
        processed.append(record.recordID().recordName);
        co_return settled.value(record.recordID().recordName, true);
    }
};

// An Inbox on a virtual clock, a scripted cloud and recorders, in a throwaway data folder.
// The Inbox is created by start(), so a test can script the cloud first.
class InboxFixture : public ::testing::Test
{
protected:
    ScriptedInbox& start()
    {
        inbox = std::make_unique<ScriptedInbox>(InboxServices {
            clock, settings, telemetry, folders, cloud, localAccounts, sleepMonitor, [this] { return computerName; }});
        return *inbox;
    }

    QTemporaryDir dataHome;
    VirtualClock clock;
    MemoryDefaults defaults;
    Settings settings {defaults};
    RecordingCrashReporter crashReporter;
    RecordingAnalytics analytics;
    Telemetry telemetry {crashReporter, analytics, {}};
    StorageFolders folders {dataHome.path()};
    FakeCloudDatabase cloud {clock};
    FakeLocalAccounts localAccounts;
    SleepMonitor sleepMonitor;
    QString computerName = QStringLiteral("Jane’s desk");
    std::unique_ptr<ScriptedInbox> inbox;
};

} // namespace voxlet::test

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings.h"
#include "core/storage_folders.h"
#include "core/telemetry.h"
#include "inbox/inbox.h"
#include "platform/power/sleep_monitor.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/memory_defaults.h"
#include "tests/support/recording_telemetry.h"
#include "tests/support/scripted_recording_processor.h"
#include "tests/support/virtual_clock.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace voxlet::test {

// An Inbox on a virtual clock, a scripted cloud, scripted recording processing and recorders,
// in a throwaway data folder. The Inbox is created by start(), so a test can script the cloud first.
class InboxFixture : public ::testing::Test
{
protected:
    Inbox& start() { return start(cloud, localAccounts); }

    Inbox& start(cloud::CloudDatabase& database, const cloud::LocalAccounts& accounts)
    {
        auto makeProcessor = [this](Inbox&) {
            auto processor = std::make_unique<ScriptedRecordingProcessor>();
            recordings = processor.get();
            return processor;
        };
        inbox = std::make_unique<Inbox>(InboxServices {clock, settings, telemetry, folders, database, accounts,
                                                       sleepMonitor, [this] { return computerName; }, makeProcessor});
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
    std::unique_ptr<Inbox> inbox;
    ScriptedRecordingProcessor* recordings = nullptr;
};

} // namespace voxlet::test

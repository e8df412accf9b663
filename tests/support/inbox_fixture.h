// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/settings.h"
#include "core/storage_folders.h"
#include "core/telemetry.h"
#include "inbox/inbox.h"
#include "tests/support/fake_cloud.h"
#include "tests/support/fake_speech_engine.h"
#include "tests/support/memory_defaults.h"
#include "tests/support/recording_sleep_monitor.h"
#include "tests/support/recording_telemetry.h"
#include "tests/support/scripted_recording_processor.h"
#include "tests/support/virtual_clock.h"
#include "transcription/transcriber.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace voxlet::test {

// An Inbox on a virtual clock, a scripted cloud, scripted recording processing, a scripted speech
// engine and recorders, in a throwaway data folder. The Inbox is created by start(), so a test can
// script the cloud first. A complete model variant is on disk and stays loading until a test opens
// `speechEngine.creations` (or removes the variant first, to take the download path).
class InboxFixture : public ::testing::Test
{
protected:
    InboxFixture()
    {
        speechEngine.holdDownloads();
        speechEngine.holdCreations();
        placeModelVariant(QStringLiteral("base"));
    }

    // A variant folder holding the three parts the Transcriber looks for.
    QString placeModelVariant(const QString& name)
    {
        const QString variant = QDir(repositoryFolder).filePath(name);
        QDir().mkpath(variant);
        for (const QString& part : Transcriber::requiredModelFiles)
            QFile(QDir(variant).filePath(part)).open(QIODevice::WriteOnly);
        return variant;
    }

    Inbox& start() { return start(cloud, localAccounts); }

    Inbox& start(cloud::CloudDatabase& database, const cloud::LocalAccounts& accounts)
    {
        auto makeProcessor = [this](Inbox&) {
            auto processor = std::make_unique<ScriptedRecordingProcessor>();
            recordings = processor.get();
            return processor;
        };
        inbox = std::make_unique<Inbox>(InboxServices {clock, settings, telemetry, folders, database, accounts,
                                                       sleepMonitor, transcriber, [this] { return computerName; },
                                                       makeProcessor});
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
    RecordingSleepMonitor sleepMonitor;
    FakeSpeechEngine speechEngine;
    QString repositoryFolder = dataHome.filePath(QStringLiteral("Models/models/owner/name"));
    Transcriber transcriber {speechEngine, repositoryFolder};
    QString computerName = QStringLiteral("Jane’s desk");
    std::unique_ptr<Inbox> inbox;
    ScriptedRecordingProcessor* recordings = nullptr;
};

} // namespace voxlet::test

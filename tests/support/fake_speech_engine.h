// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_engine.h"
#include "tests/support/gate.h"

#include <optional>

namespace voxlet::test {

// A speech engine that answers what the test scripts and records what it was asked. Downloads
// report `progress` in order, then return `downloadedFolder` or throw `downloadError`; with
// `holdDownloads()`, each waits for `downloads.open()` first, and with `holdCreations()` each
// instance creation waits for `creations.open()`. Every instance it creates records into it and
// answers `transcript` or throws `transcribeError`, after `transcriptions.open()` when held.
class FakeSpeechEngine final : public SpeechEngine
{
public:
    // Scripted answers.
    ModelRecommendation recommendation {QStringLiteral("base"), {QStringLiteral("base")}, {}};
    QList<double> progress {0.0, 0.5, 1.0};
    QString downloadedFolder = QStringLiteral("/models/owner/name/base");
    std::optional<SpeechError> downloadError;
    std::optional<SpeechError> createError;
    QStringList damagedFolders; // creations from these fail as a model that does not load
    QStringList transcript;
    std::optional<SpeechError> transcribeError;
    Gate downloads;
    Gate creations;
    Gate transcriptions;

    // What it was asked.
    int recommendationCount = 0;
    QStringList downloadedVariants;
    QStringList createdFrom;
    QStringList transcribedFiles;

    void holdDownloads() { downloads.close(); }
    void holdCreations() { creations.close(); }
    void holdTranscriptions() { transcriptions.close(); }

    ModelRecommendation recommendedModel() override
    {
        ++recommendationCount;
        return recommendation;
    }

    QCoro::Task<QString> downloadVariant(QString variant, Progress onProgress) override
    {
        downloadedVariants.append(variant);
        co_await downloads.wait();
        for (const double fraction : progress)
            onProgress(fraction);
        if (downloadError)
            throw *downloadError;
        co_return QString(downloadedFolder);
    }

    QCoro::Task<std::shared_ptr<SpeechInstance>> createInstance(QString folder) override
    {
        createdFrom.append(folder);
        co_await creations.wait();
        if (damagedFolders.contains(folder))
            throw SpeechError(SpeechErrorKind::invalidModel, QStringLiteral("The speech model cannot be loaded."));
        if (createError)
            throw *createError;
        co_return std::make_shared<Instance>(*this);
    }

private:
    class Instance final : public SpeechInstance
    {
    public:
        explicit Instance(FakeSpeechEngine& engine)
            : m_engine(engine)
        {
        }

        QCoro::Task<QStringList> transcribe(QString audioPath) override
        {
            m_engine.transcribedFiles.append(audioPath);
            co_await m_engine.transcriptions.wait();
            if (m_engine.transcribeError)
                throw *m_engine.transcribeError;
            // A copy: GCC 12 moves from a member named in co_return.
            co_return QStringList(m_engine.transcript);
        }

    private:
        FakeSpeechEngine& m_engine;
    };
};

} // namespace voxlet::test

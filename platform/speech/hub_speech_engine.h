// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/model_hub_client.h"
#include "platform/speech/speech_engine.h"

#include <QNetworkAccessManager>

namespace voxlet {

struct SpeechEngineSettings
{
    QUrl hub; // the model hub's endpoint
    QString repository; // owner/name on the hub
    QString modelsFolder; // the program's "Models" folder
    int threads = 0; // to compute with; 0: one per core
};

// The build's hub endpoint and repository, for the given models folder.
SpeechEngineSettings defaultSpeechEngineSettings(const QString& modelsFolder);

// The speech engine of this program: recommendations from this computer's resources, variants
// from the model hub, instances of the engine in engine/. Call it on one thread with an event
// loop (the download runs there); loading and transcribing run on the general thread pool.
class HubSpeechEngine final : public SpeechEngine
{
public:
    explicit HubSpeechEngine(SpeechEngineSettings settings);

    ModelRecommendation recommendedModel() override;
    QCoro::Task<QString> downloadVariant(QString variant, Progress progress) override;
    QCoro::Task<std::shared_ptr<SpeechInstance>> createInstance(QString folder) override;

    QString repositoryFolder() const { return m_hub.repositoryFolder(); }

private:
    SpeechEngineSettings m_settings;
    QNetworkAccessManager m_network;
    ModelHubClient m_hub;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/hub_speech_engine.h"

#include "engine/forward/thread_pool.h"
#include "platform/speech/engine_speech_instance.h"
#include "platform/speech/model_recommendation.h"
#include "platform/speech/published_models.h"
#include "platform/speech/worker_task.h"

#include <QCoreApplication>

namespace voxlet {

namespace {

// The job owns its copy of the folder path, so it can run on another thread after the caller's
// string is gone. The spelled-out return type turns the engine's own pointer into the base type
// that `onWorker` is asked for.
std::function<std::shared_ptr<SpeechInstance>()> loadJob(QString folder, int threads)
{
    return [folder = std::move(folder), threads]() -> std::shared_ptr<SpeechInstance> {
        return EngineSpeechInstance::load(folder, threads);
    };
}

} // namespace

SpeechEngineSettings defaultSpeechEngineSettings(const QString& modelsFolder)
{
    // Both macros must expand to string literals. The closing 0 leaves the thread count to
    // `createInstance`.
    return {QUrl(QStringLiteral(VOXLET_MODEL_HUB)), QStringLiteral(VOXLET_MODEL_REPOSITORY), modelsFolder, 0};
}

// `m_hub` is built from `m_network` and `m_settings`, so both must stay declared before it;
// `settings` is already moved from by then.
HubSpeechEngine::HubSpeechEngine(SpeechEngineSettings settings)
    : m_settings(std::move(settings))
    , m_hub(m_network, m_settings.hub, m_settings.repository, m_settings.modelsFolder,
            publishedFilesOf(m_settings.repository))
{
}

ModelRecommendation HubSpeechEngine::recommendedModel()
{
    return recommendModel(thisMachine());
}

QCoro::Task<QString> HubSpeechEngine::downloadVariant(QString variant, Progress progress)
{
    return m_hub.downloadVariant(std::move(variant), std::move(progress));
}

QCoro::Task<std::shared_ptr<SpeechInstance>> HubSpeechEngine::createInstance(QString folder)
{
    // A setting of 4 gives 4 threads; 0 or a negative one gives the usable cores, as `load` needs
    // at least 1.
    const int threads = m_settings.threads > 0 ? m_settings.threads : engine::usableCores();
    co_return co_await onWorker<std::shared_ptr<SpeechInstance>>(
        loadJob(folder, threads), SpeechErrorKind::modelNotLoaded,
        QCoreApplication::translate("voxlet::SpeechEngine", "The speech model cannot be loaded"));
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/engine_speech_instance.h"

#include "engine/audio/audio_decoder.h"
#include "engine/engine_error.h"
#include "engine/pipeline/recording_transcriber.h"
#include "platform/speech/worker_task.h"

#include <QCoreApplication>
#include <mutex>

namespace voxlet {

// Loads a speech model folder and turns recordings into lists of text pieces, with engine errors
// reported as SpeechError. load() builds the State on the calling thread and blocks until that is
// done. transcribe() packs the State and the path into a job, hands it to onWorker and awaits the
// texts. Each job shares ownership of the State, so the transcriber outlives an instance released
// while a job still runs. Jobs of one instance take turns on the State's mutex.
struct EngineSpeechInstance::State
{
    State(const QString& folder, int threads)
        : transcriber(folder.toStdString(), threads)
    {
    }

    std::mutex busy; // one transcription at a time on the run's buffers
    engine::RecordingTranscriber transcriber;
};

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("voxlet::SpeechEngine", text);
}

QString what(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// Whether a failed load says the variant's files are bad. Reading them, or the memory for them, can
// fail on this machine alone; such a variant is kept and tried again.
bool describesTheFiles(engine::ErrorKind kind)
{
    // An io or resourceLimit error thus becomes modelNotLoaded in load(), and each other kind
    // becomes invalidModel.
    return kind != engine::ErrorKind::io && kind != engine::ErrorKind::resourceLimit;
}

std::vector<float> readRecording(const QString& path)
{
    try {
        return engine::decodeAudioFile(path.toStdString());
    } catch (const engine::Error& e) {
        throw SpeechError(SpeechErrorKind::unreadableAudio, tr("The recording cannot be read: %1").arg(what(e)));
    }
}

std::function<QStringList()> transcriptionJob(std::shared_ptr<EngineSpeechInstance::State> state, QString path)
{
    return [state = std::move(state), path = std::move(path)] {
        const std::vector<float> samples = readRecording(path);
        // Taken after decoding, so a second recording can be decoded while the first is
        // transcribed. The guard also frees the mutex when transcribing throws.
        const std::lock_guard lock(state->busy);
        QStringList texts;
        try {
            for (const std::string& text : state->transcriber.transcribePieces(samples))
                texts.append(QString::fromStdString(text));
        } catch (const engine::Error& e) {
            throw SpeechError(SpeechErrorKind::transcriptionFailed,
                              tr("The recording cannot be transcribed: %1").arg(what(e)));
        }
        return texts;
    };
}

} // namespace

EngineSpeechInstance::EngineSpeechInstance(std::shared_ptr<State> state)
    : m_state(std::move(state))
{
}

std::shared_ptr<EngineSpeechInstance> EngineSpeechInstance::load(const QString& folder, int threads)
{
    try {
        // The constructor is private, so std::make_shared cannot reach it; a plain new inside this
        // member can.
        return std::shared_ptr<EngineSpeechInstance>(
            new EngineSpeechInstance(std::make_shared<State>(folder, threads)));
    } catch (const engine::Error& e) {
        throw SpeechError(describesTheFiles(e.kind()) ? SpeechErrorKind::invalidModel : SpeechErrorKind::modelNotLoaded,
                          tr("The speech model in %1 cannot be loaded: %2").arg(folder, what(e)));
    }
}

QCoro::Task<QStringList> EngineSpeechInstance::transcribe(QString audioPath)
{
    co_return co_await onWorker<QStringList>(transcriptionJob(m_state, audioPath), SpeechErrorKind::transcriptionFailed,
                                             tr("The recording cannot be transcribed"));
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/speech_engine.h"
#include "transcription/transcriber_state.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace voxlet {

// Owns the speech engine instance: finds or downloads a model, loads it once, and transcribes
// with it. All its state lives on the main thread's event loop, which serialises its calls;
// downloading, loading and transcribing run on workers and are awaited, so they never hold
// the main thread or the Transcriber.
class Transcriber
{
public:
    using StateCallback = std::function<void(const TranscriberState&)>;

    // The three parts a variant folder must hold to be used, in the order they are looked for.
    static const QStringList requiredModelFiles;

    // `repositoryFolder` holds one folder per downloaded variant. With `modelFolder`, that one
    // folder is used and nothing is downloaded.
    Transcriber(SpeechEngine& engine, QString repositoryFolder, std::optional<QString> modelFolder = std::nullopt);
    ~Transcriber();

    // Returns once an instance is loaded, reporting each state on the way; throws the
    // preparation's error. A call while another preparation runs joins it: only the call
    // that started it reports `failed`.
    QCoro::Task<> prepare(StateCallback onState);
    bool isReady() const { return m_pipe != nullptr; }

    // The raw transcript of an audio file: the texts of its pieces joined by one space, as the
    // engine returned them. Throws TranscriptionUnavailable before a model is loaded, and the
    // engine's errors unchanged.
    QCoro::Task<QString> transcribe(QString audioPath);

    // The first entry of `repositoryFolder`, in listing order with hidden ones, holding all
    // three parts as regular files; none when there is none or the folder cannot be listed.
    static std::optional<QString> localModelFolder(const QString& repositoryFolder);
    // Every such entry, in listing order.
    static QStringList localModelFolders(const QString& repositoryFolder);
    // Whether `folder` holds all three parts as regular files (a pipe or a device in place of a
    // part would hang the loader).
    static bool isCompleteVariant(const QString& folder);
    // The message of the `failed` state for an error of the preparation.
    static QString failureMessage(const std::exception_ptr& error);

private:
    struct Preparation;

    QCoro::Task<std::shared_ptr<SpeechInstance>> runPreparation(StateCallback onState);
    void setAside(const QString& variantFolder) const;

    SpeechEngine& m_engine;
    QString m_repositoryFolder;
    std::optional<QString> m_modelFolder;
    std::shared_ptr<SpeechInstance> m_pipe;
    std::shared_ptr<Preparation> m_preparing;
};

// Thrown by `transcribe` before a model is loaded; its text is never shown.
class TranscriptionUnavailable : public std::runtime_error
{
public:
    TranscriptionUnavailable()
        : std::runtime_error("no speech model is loaded")
    {
    }
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcription/transcriber.h"

#include "platform/error.h"
#include "platform/speech/speech_error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <coroutine>
#include <vector>

namespace voxlet {

// Brings one speech instance into m_pipe and transcribes with it. prepare() is the way in: it
// returns at once when an instance exists, joins a preparation in flight through m_preparing, or
// starts runPreparation(), which tries the given folder, or else the local variants and then a
// download. Success fills m_pipe for the rest of the object's life; failure leaves it empty, so a
// later prepare() starts over. transcribe() needs m_pipe and throws without it.
const QStringList Transcriber::requiredModelFiles {QStringLiteral("AudioEncoder.mlmodelc"),
                                                   QStringLiteral("TextDecoder.mlmodelc"),
                                                   QStringLiteral("MelSpectrogram.mlmodelc")};

// The preparation in flight, which later callers join: they wait for its outcome instead of
// starting their own.
struct Transcriber::Preparation
{
    bool finished = false;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> joiners;

    // The result is stored before anyone is resumed, because joiners read it as soon as they run.
    // Taking the list out first keeps the loop valid whatever a resumed joiner does.
    void finish(std::exception_ptr outcome)
    {
        finished = true;
        error = std::move(outcome);
        for (std::coroutine_handle<> joiner : std::exchange(joiners, {}))
            joiner.resume();
    }

    struct Awaiter
    {
        Preparation& preparation;
        bool await_ready() const noexcept { return preparation.finished; }
        void await_suspend(std::coroutine_handle<> handle) { preparation.joiners.push_back(handle); }
        void await_resume() const noexcept { }
    };
    Awaiter outcome() { return Awaiter {*this}; }
};

Transcriber::Transcriber(SpeechEngine& engine, QString repositoryFolder, std::optional<QString> modelFolder)
    : m_engine(engine)
    , m_repositoryFolder(std::move(repositoryFolder))
    , m_modelFolder(std::move(modelFolder))
{
}

Transcriber::~Transcriber() = default;

QCoro::Task<> Transcriber::prepare(StateCallback onState)
{
    if (m_pipe) {
        onState(TranscriberState::ready());
        co_return;
    }
    if (m_preparing) {
        // This copy keeps the preparation alive for the joiner; the starter drops m_preparing
        // before resuming it.
        const std::shared_ptr<Preparation> joined = m_preparing;
        co_await joined->outcome();
        if (joined->error)
            std::rethrow_exception(joined->error);
        onState(TranscriberState::ready());
        co_return;
    }

    const auto preparation = std::make_shared<Preparation>();
    // Set before the first suspension, so that a call arriving during the wait joins and does not
    // load a second instance.
    m_preparing = preparation;
    std::exception_ptr failure;
    try {
        m_pipe = co_await runPreparation(onState);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the joiners resume: one that calls prepare() again after a failure then
    // starts a new attempt instead of joining the finished one.
    m_preparing.reset();
    // Joiners run inside this call, so they get their outcome before the starter reports its own.
    preparation->finish(failure);
    if (failure) {
        onState(TranscriberState::failed(failureMessage(failure)));
        std::rethrow_exception(failure);
    }
    onState(TranscriberState::ready());
}

QCoro::Task<std::shared_ptr<SpeechInstance>> Transcriber::runPreparation(StateCallback onState)
{
    // A folder given explicitly is neither checked for its parts nor set aside; its errors go
    // straight to the caller.
    if (m_modelFolder) {
        onState(TranscriberState::loading());
        co_return co_await m_engine.createInstance(*m_modelFolder);
    }
    // A variant that fails its checks is set aside and the next one tried.
    for (const QString& folder : localModelFolders(m_repositoryFolder)) {
        onState(TranscriberState::loading());
        std::shared_ptr<SpeechInstance> instance;
        try {
            instance = co_await m_engine.createInstance(folder);
        } catch (const SpeechError& error) {
            // Only invalidModel blames the files. Any other error, such as too little memory,
            // would hit the next variant or a fresh download as well, so it ends the preparation
            // and the folder stays.
            if (error.kind() != SpeechErrorKind::invalidModel)
                throw;
        }
        if (instance)
            co_return instance;
        // Reached after invalidModel, or when the engine returned no instance.
        setAside(folder);
    }
    // No local variant was usable. Zero is reported first, so the state changes before the engine
    // has any progress to tell.
    onState(TranscriberState::downloading(0.0));
    const QString variant = m_engine.recommendedModel().defaultVariant;
    const QString downloaded = co_await m_engine.downloadVariant(
        variant, [onState](double fraction) { onState(TranscriberState::downloading(fraction)); });
    onState(TranscriberState::loading());
    co_return co_await m_engine.createInstance(downloaded);
}

QCoro::Task<QString> Transcriber::transcribe(QString audioPath)
{
    // Checked when the call starts; it does not wait for a preparation in flight.
    if (!m_pipe)
        throw TranscriptionUnavailable();
    // The instance stays loaded for the rest of the run; holding it keeps it alive meanwhile.
    const std::shared_ptr<SpeechInstance> pipe = m_pipe;
    const QStringList pieces = co_await pipe->transcribe(audioPath);
    co_return pieces.join(QLatin1Char(' '));
}

std::optional<QString> Transcriber::localModelFolder(const QString& repositoryFolder)
{
    const QStringList folders = localModelFolders(repositoryFolder);
    return folders.isEmpty() ? std::nullopt : std::optional(folders.first());
}

QStringList Transcriber::localModelFolders(const QString& repositoryFolder)
{
    const QDir folder(repositoryFolder);
    // Hidden and system entries are listed too, so a variant whose name starts with a dot is
    // found. Unsorted means the order is the file system's.
    const QStringList entries
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QStringList complete;
    for (const QString& entry : entries) {
        if (isCompleteVariant(folder.filePath(entry)))
            complete.append(folder.filePath(entry));
    }
    return complete;
}

// Stops at the first part that is missing or not a regular file. Links are followed, so a link to
// a regular file counts.
bool Transcriber::isCompleteVariant(const QString& folder)
{
    return std::all_of(requiredModelFiles.begin(), requiredModelFiles.end(),
                       [&](const QString& part) { return QFileInfo(QDir(folder).filePath(part)).isFile(); });
}

void Transcriber::setAside(const QString& variantFolder) const
{
    // Out of the repository folder, so that it is neither listed again nor lost. Only the newest
    // is kept: each may be the size of a whole model, and a variant can fail more than once.
    QDir aside(QDir(m_repositoryFolder).filePath(QStringLiteral("../../.set-aside")));
    // Emptied before the move, which would otherwise leave the earlier variant next to the new
    // one.
    aside.removeRecursively();
    QDir().mkpath(aside.path());
    const QString name
        = QFileInfo(variantFolder).fileName() + QLatin1Char('-') + QString::number(QDateTime::currentMSecsSinceEpoch());
    QDir().rename(variantFolder, aside.filePath(name));
}

// Rethrows to get the type back, so `error` must hold an exception. The order matters: the domain
// is tested before the error's own description is used.
QString Transcriber::failureMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error& known) {
        if (known.domain() == urlLoadingErrorDomain)
            return QStringLiteral("No internet connection");
        return known.localizedDescription();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
    }
    // For thrown values that are neither an Error nor a std::exception.
    return QStringLiteral("Unknown error");
}

} // namespace voxlet

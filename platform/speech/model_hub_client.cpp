// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/speech/model_hub_client.h"

#include "platform/network/transport_policy.h"
#include "platform/speech/hub_address.h"
#include "platform/speech/hub_transfer.h"
#include "platform/speech/variant_installer.h"
#include "platform/speech/worker_task.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace voxlet {

namespace {

// Fetches a model variant from the hub and installs it below the models folder. downloadVariant()
// checks the settings, downloads into a partial file on the calling thread's event loop, then
// verifies and installs that file in a worker job. The partial file carries the state between
// calls: its name depends only on the repository and variant, so a later call resumes what an
// earlier one left.
QString tr(const char* text)
{
    return QCoreApplication::translate("voxlet::ModelHub", text);
}

std::function<QString()> installJob(QString partial, TransferredFile file, std::optional<PinnedFile> pinned,
                                    QString repositoryFolder, QString stagingFolder, QString variant)
{
    // Captures copies, since the job runs on another thread. A throw from verifyDownload skips the
    // installation.
    return [=] {
        verifyDownload(partial, file, pinned);
        return installVariant(partial, repositoryFolder, stagingFolder, variant);
    };
}

} // namespace

ModelHubClient::ModelHubClient(QNetworkAccessManager& network, QUrl hub, QString repository, QString modelsFolder,
                               PinnedFiles pinned)
    : m_network(network)
    , m_hub(std::move(hub))
    , m_repository(std::move(repository))
    , m_modelsFolder(std::move(modelsFolder))
    , m_pinned(std::move(pinned))
{
}

QString ModelHubClient::repositoryFolder() const
{
    return QDir(m_modelsFolder).filePath(QStringLiteral("models/") + m_repository);
}

// Must run before a path or URL is built, because the repository and variant become parts of both.
// Called from a coroutine, its exceptions reach the caller when the task is awaited.
void ModelHubClient::checkSettings(const QString& variant) const
{
    if (!isTlsOrLoopback(m_hub))
        throw SpeechError(SpeechErrorKind::invalidArgument,
                          tr("The model hub address %1 is not a secure (https) address.").arg(m_hub.toDisplayString()));
    if (!isSafeRepository(m_repository))
        throw SpeechError(SpeechErrorKind::invalidArgument,
                          tr("The model repository “%1” is not of the form owner/name.").arg(m_repository));
    if (!isSafeName(variant))
        throw SpeechError(SpeechErrorKind::invalidArgument, tr("“%1” is not a model variant name.").arg(variant));
}

QCoro::Task<QString> ModelHubClient::downloadVariant(QString variant, SpeechEngine::Progress progress)
{
    checkSettings(variant);
    const QString folder = repositoryFolder();
    if (!QDir().mkpath(folder))
        throw SpeechError(SpeechErrorKind::storage, tr("The folder %1 cannot be created.").arg(folder));
    const QString fileName = QStringLiteral("ggml-%1.bin").arg(variant);
    const QString partial = QDir(folder).filePath(fileName + QStringLiteral(".partial"));
    const QUrl url = variantUrl(m_hub, m_repository, variant);

    // progress is copied, not moved, as the retry and the final report below may still need it.
    TransferredFile file = co_await downloadToFile(m_network, url, partial, progress);
    if (file.rangeRefused) {
        // With the file gone the second request starts at offset 0 and sends no Range header. A
        // second refusal ends in an error, so there is no endless retry.
        QFile::remove(partial);
        file = co_await downloadToFile(m_network, url, partial, progress);
        if (file.rangeRefused)
            throw SpeechError(SpeechErrorKind::hubRefused, tr("The model hub refused to send the model."));
    }
    // No body bytes were written in this case, so the download itself reported no progress.
    if (file.alreadyComplete && progress)
        progress(1.0);
    // isSafeName() rejects a leading dot, so no repository owner's folder can coincide with this
    // one.
    const QString staging = QDir(m_modelsFolder).filePath(QStringLiteral("models/.staging"));
    // Pins are looked up by full file name: variant "small" needs the key "ggml-small.bin".
    // Without an entry the job gets nullopt.
    const auto pinned = m_pinned.constFind(fileName);
    co_return co_await onWorker<QString>(
        installJob(partial, file, pinned == m_pinned.constEnd() ? std::nullopt : std::optional(*pinned), folder,
                   staging, variant),
        SpeechErrorKind::storage, tr("The model cannot be installed"));
}

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/speech/published_models.h"
#include "platform/speech/speech_engine.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace voxlet {

// Downloads model variants from the model hub (the protocol is in the README): into a partial
// file in the repository folder that survives failures for the next attempt to resume, then
// verified (against `pinned`, the files as published, and what the hub says), converted and
// renamed into place as `<models>/models/<owner>/<name>/<variant>`.
// Lives on the thread of its network access manager, whose event loop the download runs on;
// verification and conversion run on the general thread pool.
class ModelHubClient
{
public:
    // `hub` must be https (or http on a loopback host) and `repository` "owner/name"; the
    // download refuses anything else with SpeechError(invalidArgument).
    ModelHubClient(QNetworkAccessManager& network, QUrl hub, QString repository, QString modelsFolder,
                   PinnedFiles pinned);

    // <models>/models/<owner>/<name>: where the variant folders go.
    QString repositoryFolder() const;

    QCoro::Task<QString> downloadVariant(QString variant, SpeechEngine::Progress progress);

private:
    void checkSettings(const QString& variant) const;

    QNetworkAccessManager& m_network;
    QUrl m_hub;
    QString m_repository;
    QString m_modelsFolder;
    PinnedFiles m_pinned;
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/web/asset_transfer.h"

#include "platform/cloud/web/web_errors.h"
#include "platform/cloud/web/web_session.h"
#include "platform/files/private_files.h"
#include "platform/files/whole_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace voxlet::cloud::web {

namespace {

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() > AssetTransfer::sizeLimit)
        throw CloudError(CloudErrorCode::limitExceeded, QStringLiteral("The audio file is too big for iCloud."));
    return file.readAll();
}

// Trouble that may be gone at the next fetch. The fetch fails and is tried again, where an empty
// path would finish the recording for good.
bool isPassingTrouble(const CloudError& error)
{
    return error.errorCode() == CloudErrorCode::networkUnavailable
        || error.errorCode() == CloudErrorCode::networkFailure;
}

// Refusals of an address that a later fetch may replace: download addresses are signed and
// expire, and a connection shared with another host can be misdirected. The other answers
// (404 above all) say the file is not there.
bool isRefusedAddress(int httpStatus)
{
    return httpStatus == 401 || httpStatus == 403 || httpStatus == 408 || httpStatus == 421;
}

// A copy that cannot be kept is trouble on this computer, tried again at the next fetch: an empty
// path would finish the recording for good. The description leaves the user's paths out, as it
// may be reported.
void keepCopy(const QString& folder, const QString& path, const QByteArray& bytes)
{
    const std::optional<QString> failure
        = makeOwnFolderPrivate(folder) ? replaceFileWhole(path, bytes) : QStringLiteral("its folder cannot be made");
    if (failure) {
        throw CloudError(CloudErrorCode::internalError,
                         QStringLiteral("The audio could not be kept on this computer: %1.").arg(*failure));
    }
    makeFilePrivate(path);
}

} // namespace

AssetTransfer::AssetTransfer(Clock& clock, WebSession& session, QString cacheFolder)
    : m_clock(clock)
    , m_session(session)
    , m_cacheFolder(std::move(cacheFolder))
    , m_http(clock, sizeLimit)
{
}

QString AssetTransfer::cachePath(const RemoteAsset& asset, const RecordID& record, const QString& field) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString& part : {record.zoneID.zoneName, record.recordName, field, asset.checksum})
        hash.addData((part + QLatin1Char('\n')).toUtf8());
    hash.addData(QByteArray::number(asset.size));
    return QDir(m_cacheFolder).filePath(QString::fromLatin1(hash.result().toHex()));
}

QCoro::Task<QString> AssetTransfer::download(RemoteAsset asset, RecordID record, QString field, Milliseconds limit)
{
    if (asset.downloadUrl.isEmpty() || asset.size > sizeLimit)
        co_return QString();
    const QString path = cachePath(asset, record, field);
    if (asset.size >= 0 && QFileInfo(path).size() == asset.size) {
        markRead(path);
        co_return path;
    }
    HttpAnswer answer;
    try {
        answer = co_await m_http.send(asset.downloadUrl, QByteArrayLiteral("GET"), {}, {}, limit);
    } catch (const CloudError& error) {
        if (isPassingTrouble(error))
            throw;
        co_return QString();
    }
    if (answer.status == 429 || answer.status >= 500)
        throw requestError(answer.status, {}, answer.retryAfter);
    if (isRefusedAddress(answer.status)) {
        // A misdirected answer means a shared connection went to the wrong host: start afresh.
        m_http.reset();
        throw CloudError(CloudErrorCode::networkFailure, QStringLiteral("The audio download was refused."));
    }
    if (answer.status != 200)
        co_return QString();
    if (asset.size >= 0 && answer.body.size() != asset.size)
        throw CloudError(CloudErrorCode::networkFailure, QStringLiteral("The audio download was cut short."));
    removeUnreadCopiesWhenDue();
    keepCopy(m_cacheFolder, path, answer.body);
    markRead(path);
    co_return path;
}

// The modification time says when a copy was last handed out, on the program's clock.
void AssetTransfer::markRead(const QString& path) const
{
    QFile file(path);
    if (file.open(QIODevice::ReadWrite))
        file.setFileTime(m_clock.now(), QFileDevice::FileModificationTime);
}

void AssetTransfer::removeUnreadCopiesWhenDue()
{
    const MonotonicTime now = m_clock.monotonicNow();
    if (m_lastRemoval && now - *m_lastRemoval < std::chrono::hours(24))
        return;
    m_lastRemoval = now;
    const QDateTime cutoff = m_clock.now().addSecs(-std::chrono::seconds(unreadCopyLifetime).count());
    const QFileInfoList copies = QDir(m_cacheFolder).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& copy : copies) {
        if (copy.lastModified() < cutoff)
            QFile::remove(copy.filePath());
    }
}

QCoro::Task<QJsonObject> AssetTransfer::upload(QString filePath, Record record, QString field, Milliseconds limit)
{
    const auto bytes = readSmallFile(filePath);
    if (!bytes)
        throw CloudError(CloudErrorCode::assetFileNotFound, QStringLiteral("The audio file cannot be read."));
    const QJsonObject request {
        {QStringLiteral("zoneID"), encodeZoneID(record.recordID().zoneID)},
        {QStringLiteral("tokens"),
         QJsonArray {QJsonObject {{QStringLiteral("recordName"), record.recordID().recordName},
                                  {QStringLiteral("recordType"), record.recordType()},
                                  {QStringLiteral("fieldName"), field}}}},
    };
    const QJsonObject tokens
        = co_await m_session.call(QStringLiteral("private"), QStringLiteral("assets/upload"), request, limit);
    const QJsonObject token = tokens.value(QStringLiteral("tokens")).toArray().at(0).toObject();
    const QUrl target(token.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
    if (target.isEmpty())
        throw unreadableAnswer();

    const HttpAnswer answer = co_await m_http.send(target, QByteArrayLiteral("POST"), *bytes,
                                                   QByteArrayLiteral("application/octet-stream"), limit);
    if (answer.status != 200)
        throw requestError(answer.status, QJsonDocument::fromJson(answer.body).object(), answer.retryAfter);
    const QJsonValue singleFile = QJsonDocument::fromJson(answer.body).object().value(QStringLiteral("singleFile"));
    if (!singleFile.isObject())
        throw unreadableAnswer();
    co_return singleFile.toObject();
}

} // namespace voxlet::cloud::web

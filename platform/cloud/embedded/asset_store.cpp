// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/asset_store.h"

#include "platform/cloud/cloud_error.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <unistd.h>

namespace voxlet::cloud::embedded {

namespace {

// Keeps asset files under the SHA-256 of their content. import() streams a source into a temporary
// file while hashing it, and renames the copy to its hash once the content is on disk, so equal
// content is stored once. pathOf() goes from a hash back to a path and checks the shape of the
// hash before it looks for a file. A source that cannot be read ends in assetFileNotFound, a
// failure on the store's side in internalError.
CloudError unreadable(const QString& path)
{
    return CloudError(CloudErrorCode::assetFileNotFound,
                      QStringLiteral("The asset file %1 could not be read.").arg(QFileInfo(path).fileName()));
}

bool isContentHash(const QString& hash)
{
    // Lower case alone matches, because import() names files with toHex(), which writes lower-case
    // digits.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(hash).hasMatch();
}

} // namespace

AssetStore::AssetStore(const QString& storeFolder)
    : m_folder(storeFolder + QStringLiteral("/assets"))
{
}

QString AssetStore::import(const QString& sourcePath) const
{
    QFile source(sourcePath);
    if (!QFileInfo(sourcePath).isFile() || !source.open(QIODevice::ReadOnly))
        throw unreadable(sourcePath);
    if (!QDir().mkpath(m_folder))
        throw CloudError(CloudErrorCode::internalError,
                         QStringLiteral("The cloud store's asset folder cannot be created."));

    // Created in the asset folder itself, so the later rename stays within one file system. It
    // deletes itself on every throw below.
    QTemporaryFile copy(m_folder + QStringLiteral("/incoming-XXXXXX"));
    if (!copy.open())
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("The asset could not be stored."));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!source.atEnd()) {
        const QByteArray chunk = source.read(1 << 16);
        // An empty read can also mean the end of the file; error() tells the two apart.
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            throw unreadable(sourcePath);
        hash.addData(chunk);
        if (copy.write(chunk) != chunk.size())
            throw CloudError(CloudErrorCode::internalError, QStringLiteral("The asset could not be stored."));
    }
    const QString name = QString::fromLatin1(hash.result().toHex());
    const QString target = m_folder + QLatin1Char('/') + name;
    // On disk before it gets its name: after a power cut, a named asset is never short of its content.
    if (!copy.flush() || ::fdatasync(copy.handle()) != 0)
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("The asset could not be stored."));
    // Same name, same content: a copy already there (from another writer too) is as good.
    if (!QFileInfo::exists(target) && copy.rename(target))
        copy.setAutoRemove(false);
    // The target is checked, not the rename's result: another writer may have taken the name
    // first, and its file serves as well.
    if (!QFileInfo(target).isFile())
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("The asset could not be stored."));
    return name;
}

QString AssetStore::pathOf(const QString& hash) const
{
    if (!isContentHash(hash))
        return {};
    const QString path = m_folder + QLatin1Char('/') + hash;
    return QFileInfo(path).isFile() ? path : QString();
}

} // namespace voxlet::cloud::embedded

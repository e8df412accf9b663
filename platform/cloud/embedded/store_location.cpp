// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/store_location.h"

#include "platform/cloud/cloud_error.h"

#include <QDir>
#include <QRegularExpression>

namespace voxlet::cloud::embedded {

// Turns a container identifier into the path of its store folder. storeFolder checks the
// identifier before joining it to the data folder, so a name such as "../x" throws and does not
// lead elsewhere.
QString defaultContainer()
{
    return QStringLiteral(VOXLET_CLOUD_CONTAINER);
}

bool isSafeContainer(const QString& container)
{
    // One first character and up to 254 more make the limit of 255.
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,254}$"));
    return safe.match(container).hasMatch();
}

QString storeFolder(const QString& container)
{
    if (!isSafeContainer(container))
        throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("The container identifier is not valid."));
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative path is ignored, as it would make the store depend on the working directory.
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/VoxletCloud/") + container);
}

} // namespace voxlet::cloud::embedded

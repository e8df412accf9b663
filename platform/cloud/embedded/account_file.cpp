// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/cloud/embedded/account_file.h"

#include "platform/files/whole_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace voxlet::cloud::embedded {

namespace {

// Reads and replaces the JSON file that lists the signed-in accounts. Each query opens and parses
// the file afresh, so an edit by another process shows at the next call. The sign-in state and the
// current user both come from the private accounts() reader, while isDamaged() looks at the file
// separately.
const QString accountsKey = QStringLiteral("Accounts");
const QString accountIdKey = QStringLiteral("AccountID");
const QString localUserName = QStringLiteral("_local");

} // namespace

QString AccountFile::localUser()
{
    return localUserName;
}

AccountFile::AccountFile(QString path)
    : m_path(std::move(path))
{
}

QJsonArray AccountFile::localAccount()
{
    return QJsonArray {QJsonObject {{accountIdKey, localUserName}, {QStringLiteral("DisplayName"), "Local account"}}};
}

std::optional<QJsonArray> AccountFile::accounts() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonValue value = QJsonDocument::fromJson(file.readAll()).object().value(accountsKey);
    // Broken JSON parses to a null document whose lookup gives an undefined value, so it ends here
    // just like a missing key.
    if (!value.isArray())
        return std::nullopt;
    return value.toArray();
}

bool AccountFile::isDamaged() const
{
    QFile file(m_path);
    // A file that cannot be opened is not damaged; an empty one is, since it parses to no object.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return !QJsonDocument::fromJson(file.readAll()).isObject();
}

bool AccountFile::isSignedInLocally() const
{
    const auto list = accounts();
    return list && !list->isEmpty();
}

std::optional<QString> AccountFile::currentUser() const
{
    const auto list = accounts();
    if (!list || list->isEmpty())
        return std::nullopt;
    const QJsonValue id = list->first().toObject().value(accountIdKey);
    return id.isString() && !id.toString().isEmpty() ? id.toString() : localUserName;
}

bool AccountFile::write(const QJsonArray& accounts) const
{
    return !replaceFileWhole(m_path, QJsonDocument(QJsonObject {{accountsKey, accounts}}).toJson());
}

} // namespace voxlet::cloud::embedded

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/cloud/local_accounts.h"

#include <QJsonArray>
#include <QString>
#include <optional>

namespace voxlet::cloud::embedded {

// The store's list of signed-in accounts: a JSON file {"Accounts": [ ... ]}. A readable file
// whose "Accounts" is a non-empty array means signed in; anything else means signed out.
class AccountFile final : public LocalAccounts
{
public:
    explicit AccountFile(QString path);

    static QString fileName() { return QStringLiteral("accounts.json"); }
    static QJsonArray localAccount();
    // The "AccountID" of the local account.
    static QString localUser();

    const QString& path() const { return m_path; }
    bool isSignedInLocally() const override;
    // True when the file is there but is not a JSON object: a broken write, not a sign-out.
    bool isDamaged() const;
    // The user whose zones the store serves: the first account's "AccountID", or a fixed
    // local name when that entry has none. Empty when signed out.
    std::optional<QString> currentUser() const;
    // Replaces the file atomically; false when it could not be written.
    bool write(const QJsonArray& accounts) const;

private:
    std::optional<QJsonArray> accounts() const;
    QString m_path;
};

} // namespace voxlet::cloud::embedded

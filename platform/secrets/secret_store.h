// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <memory>
#include <optional>

namespace voxlet {

// Held while it lives: the entry it was taken for is this holder's to read and rewrite.
class SecretLease
{
public:
    virtual ~SecretLease() = default;
};

// The desktop's store for secrets (sign-in tokens): kept by the session's keyring, never in a
// plain file of ours.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    // The secret kept under `key`; nothing when there is none or the store cannot be reached.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // False when the store refused or cannot be reached.
    virtual QCoro::Task<bool> write(QString key, QString secret) = 0;
    // True when nothing is kept under `key` afterwards.
    virtual QCoro::Task<bool> remove(QString key) = 0;

    // The entry under `key` for one read-use-rewrite that other programs of this user sharing
    // the entry must not interleave with (a token that changes on every use); nothing while
    // another one holds it. A store only one program uses grants it at once.
    virtual std::unique_ptr<SecretLease> tryHold(const QString& key)
    {
        (void)key;
        return std::make_unique<SecretLease>();
    }
};

} // namespace voxlet

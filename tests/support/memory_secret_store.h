// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/secrets/secret_store.h"

#include <QMap>
#include <QStringList>

namespace voxlet::test {

// Secrets in memory, recording every write and removal in order.
class MemorySecretStore final : public SecretStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The explicit check keeps an absent key (nullopt) apart from a key stored with an empty
        // secret.
        if (!secrets.contains(key))
            co_return std::nullopt;
        co_return secrets.value(key);
    }
    QCoro::Task<bool> write(QString key, QString secret) override
    {
        // The entry carries the secret, not its key: writing "abc" under any key logs "write abc".
        log.append(QStringLiteral("write ") + secret);
        secrets.insert(key, secret);
        co_return true;
    }
    QCoro::Task<bool> remove(QString key) override
    {
        // Logged, and answered with true, even when the key was absent.
        log.append(QStringLiteral("remove"));
        secrets.remove(key);
        co_return true;
    }

    QMap<QString, QString> secrets;
    QStringList log;
};

} // namespace voxlet::test

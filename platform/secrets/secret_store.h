// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace voxlet {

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
};

} // namespace voxlet

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/secrets/secret_store.h"

namespace voxlet {

// Secrets in the Secret Service of the session (GNOME Keyring, KWallet, KeePassXC) through
// QtKeychain. Its plain-file fallback stays off: without a Secret Service nothing is kept.
class KeychainSecretStore final : public SecretStore
{
public:
    // `service` groups the program's entries in the keyring.
    explicit KeychainSecretStore(QString service);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> write(QString key, QString secret) override;
    QCoro::Task<bool> remove(QString key) override;
    // A lock file in the user's runtime folder, shared by every program of the user.
    std::unique_ptr<SecretLease> tryHold(const QString& key) override;

private:
    QString m_service;
};

} // namespace voxlet

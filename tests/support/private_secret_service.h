// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <optional>

namespace voxlet::test {

// A Secret Service of the test's own, never the user's keyring: a D-Bus session bus and
// gnome-keyring-daemon on it, keeping its keyring under `home`, unlocked with a throwaway
// password.
class PrivateSecretService
{
public:
    // `environment` is the one the programs under test run with (HOME, XDG_DATA_HOME, ...).
    explicit PrivateSecretService(QProcessEnvironment environment);
    ~PrivateSecretService();

    // False, with `problem` set, when the bus or the keyring did not come up.
    bool start();
    const QString& problem() const { return m_problem; }

    // `environment` with this bus as its session bus.
    QProcessEnvironment environment() const;
    // The secret Voxlet keeps under `key`, as a second client of the service reads it.
    std::optional<QString> voxletSecret(const QString& key) const;
    // Keeps `secret` where Voxlet keeps it under `key`, as if Voxlet had; false when refused.
    bool storeVoxletSecret(const QString& key, const QString& secret) const;

private:
    bool hasSecretsOwner() const;
    bool secretTool(const QStringList& arguments, const QByteArray& input, QString* output) const;

    QProcessEnvironment m_environment;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QString m_problem;
};

} // namespace voxlet::test

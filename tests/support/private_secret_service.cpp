// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/private_secret_service.h"

#include <QThread>

namespace voxlet::test {

// Runs a D-Bus session bus and a keyring daemon as child processes and talks to them through
// command-line clients. start() launches the bus, reads its address, starts the daemon on that bus
// and polls until the Secret Service's name has an owner. environment() puts the address into the
// stored variables, and the daemon and each client run with the result, so start() has to succeed
// before secrets are read or stored. The destructor stops both processes.
PrivateSecretService::PrivateSecretService(QProcessEnvironment environment)
    : m_environment(std::move(environment))
{
    m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
}

PrivateSecretService::~PrivateSecretService()
{
    // The keyring goes first because it is a client of the bus.
    for (QProcess* process : {&m_keyring, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            // Five seconds to exit politely, then a kill; the second wait collects the killed
            // process.
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(5000);
        }
    }
}

bool PrivateSecretService::start()
{
    m_bus.setProcessEnvironment(m_environment);
    // With --nofork the daemon stays the direct child that the destructor can terminate;
    // descriptor 1 sends the address to the standard output read below.
    m_bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
    // It may warn on its error output first; the address is its first line of output.
    while (m_bus.waitForStarted() && !m_bus.canReadLine() && m_bus.waitForReadyRead(10000)) { }
    // The loop above also ends when the bus fails to start, exits or stays silent for ten seconds;
    // then there is no line to read.
    if (!m_bus.canReadLine()) {
        m_problem = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();

    // Has to follow the address assignment, since environment() copies m_address into the
    // variables.
    m_keyring.setProcessEnvironment(environment());
    m_keyring.start(QStringLiteral("gnome-keyring-daemon"), {"--foreground", "--unlock", "--components=secrets"});
    if (!m_keyring.waitForStarted()) {
        m_problem = QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring.errorString();
        return false;
    }
    // --unlock reads the password up to the end of its input; a fresh home gets a new keyring.
    m_keyring.write("throwaway test password");
    m_keyring.waitForBytesWritten(5000);
    // End of input is what completes the password; without it the daemon would keep reading.
    m_keyring.closeWriteChannel();
    // 100 tries with 50 ms pauses give the daemon at least five seconds, plus the time the queries
    // take.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (hasSecretsOwner())
            return true;
        QThread::msleep(50); // the daemon coming up, not behaviour under test
    }
    m_problem = QStringLiteral("the keyring never took the Secret Service's name: ")
        + QString::fromUtf8(m_keyring.readAllStandardError());
    return false;
}

QProcessEnvironment PrivateSecretService::environment() const
{
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    return environment;
}

bool PrivateSecretService::hasSecretsOwner() const
{
    QProcess ask;
    ask.setProcessEnvironment(environment());
    ask.start(QStringLiteral("dbus-send"),
              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
               "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true");
}

std::optional<QString> PrivateSecretService::voxletSecret(const QString& key) const
{
    QString secret;
    if (!secretTool({"lookup", "server", "Voxlet", "user", key}, {}, &secret))
        return std::nullopt;
    return secret;
}

// The attributes QtKeychain files a text entry under, so that it finds what is stored here.
bool PrivateSecretService::storeVoxletSecret(const QString& key, const QString& secret) const
{
    // The secret travels on standard input, so it does not appear among the process arguments.
    return secretTool({"store", "--label", "Voxlet", "xdg:schema", "org.qt.keychain", "type", "plaintext", "server",
                       "Voxlet", "user", key},
                      secret.toUtf8(), nullptr);
}

bool PrivateSecretService::secretTool(const QStringList& arguments, const QByteArray& input, QString* output) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("secret-tool"), arguments);
    tool.write(input);
    tool.waitForBytesWritten(5000);
    tool.closeWriteChannel();
    // A tool that never started also fails the wait, so it ends here like a timeout or a non-zero
    // exit code.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return false;
    if (output)
        *output = QString::fromUtf8(tool.readAllStandardOutput());
    return true;
}

} // namespace voxlet::test

// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secrets/keychain_secret_store.h"

#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <memory>
#include <qt6keychain/keychain.h>

namespace voxlet {

namespace {

// Runs a job to its end. The job is deleted later, after its finished signal has returned.
template <typename Job> QCoro::Task<> run(Job& job)
{
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

template <typename Job> std::unique_ptr<Job, void (*)(Job*)> makeJob(const QString& service, const QString& key)
{
    auto* job = new Job(service);
    job->setKey(key);
    return {job, [](Job* j) { j->deleteLater(); }};
}

class LockFileLease final : public SecretLease
{
public:
    explicit LockFileLease(const QString& path)
        : lock(path)
    {
        // Never taken over while its holder runs, however long its request lasts; a holder
        // that died leaves a lock that is taken over at once.
        lock.setStaleLockTime(0);
    }
    QLockFile lock;
};

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service)
    : m_service(std::move(service))
{
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(m_service, key);
    co_await run(*job);
    if (job->error() != QKeychain::NoError)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<bool> KeychainSecretStore::write(QString key, QString secret)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(m_service, key);
    job->setTextData(secret);
    co_await run(*job);
    co_return job->error() == QKeychain::NoError;
}

QCoro::Task<bool> KeychainSecretStore::remove(QString key)
{
    auto job = makeJob<QKeychain::DeletePasswordJob>(m_service, key);
    co_await run(*job);
    co_return job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound;
}

std::unique_ptr<SecretLease> KeychainSecretStore::tryHold(const QString& key)
{
    // Hashed: the key may hold characters a file name cannot.
    const QByteArray name
        = QCryptographicHash::hash((m_service + QLatin1Char('\n') + key).toUtf8(), QCryptographicHash::Sha256)
              .toHex()
              .left(32);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    auto lease = std::make_unique<LockFileLease>(
        QDir(folder).filePath(QStringLiteral("voxlet-secret-%1.lock").arg(QString::fromLatin1(name))));
    if (lease->lock.tryLock(0))
        return lease;
    if (lease->lock.error() == QLockFile::LockFailedError)
        return nullptr;
    // No lock can be made there at all: holding nothing beats never going on.
    return std::make_unique<SecretLease>();
}

} // namespace voxlet

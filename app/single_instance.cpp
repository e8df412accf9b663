// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"

#include "platform/files/private_files.h"

#include <QDBusMessage>
#include <QDateTime>
#include <QFileInfo>
#include <QVariantMap>

namespace voxlet {

namespace {

// A running Voxlet answers at once; one that hangs must not keep the later start waiting long.
constexpr int activationTimeoutMs = 3000;
// A lock file is written whole within moments of being made.
constexpr qint64 unclaimedLockSeconds = 10;

// The freedesktop application interface's Activate: what a desktop calls to bring a running
// program forward. Its platform data (startup notification ids) is not used.
class Activation : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit Activation(std::function<void()> activate)
        : m_activate(std::move(activate))
    {
    }

public slots:
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        m_activate();
    }

private:
    std::function<void()> m_activate;
};

} // namespace

SingleInstance::SingleInstance(const QString& lockFile, QDBusConnection bus)
    : m_lock(lockFile)
    , m_bus(std::move(bus))
{
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    // The name goes before the lock, so the next start that takes the lock can take the name too,
    // even while this process is still ending.
    if (m_activation) {
        m_bus.unregisterService(busName);
        m_bus.unregisterObject(objectPath);
    }
}

SingleInstance::Acquired SingleInstance::acquire()
{
    makePrivateFolder(QFileInfo(m_lock.fileName()).absolutePath());
    if (m_lock.tryLock(0))
        return Acquired::yes;
    if (m_lock.error() != QLockFile::LockFailedError)
        return Acquired::impossible;
    // A lock file that names no holder is stale once it is no longer being written: a power cut
    // right after it was made leaves it empty, and locks that never age would keep every later
    // start out for good. A date ahead of the clock (a clock set back since) counts by its distance.
    qint64 pid = 0;
    QString host;
    QString application;
    const QDateTime written = QFileInfo(m_lock.fileName()).lastModified();
    if (!m_lock.getLockInfo(&pid, &host, &application) && written.isValid()
        && qAbs(written.secsTo(QDateTime::currentDateTime())) > unclaimedLockSeconds && m_lock.removeStaleLockFile()
        && m_lock.tryLock(0))
        return Acquired::yes;
    return Acquired::heldByAnother;
}

void SingleInstance::answerActivation(std::function<void()> activate)
{
    m_activation = std::make_unique<Activation>(std::move(activate));
    // Without a session bus there is no later start to answer; the lock still keeps it out.
    if (m_bus.registerObject(objectPath, m_activation.get(), QDBusConnection::ExportScriptableSlots))
        m_bus.registerService(busName);
}

bool SingleInstance::activateRunning() const
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        busName, objectPath, QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    call << QVariantMap();
    return m_bus.call(call, QDBus::Block, activationTimeoutMs).type() == QDBusMessage::ReplyMessage;
}

} // namespace voxlet

#include "single_instance.moc"

// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusConnection>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace voxlet {

// One Voxlet per user: two would fetch and paste every recording twice and share one computer
// identity. The lock lives beside the settings both would share; a crashed holder's lock is
// taken over. A later start reaches the running one over the session bus, which only this
// user's programs can talk on, to bring it forward.
class SingleInstance
{
public:
    // Where the running Voxlet answers on the session bus.
    static inline const QString busName = QStringLiteral("app.voxlet.Voxlet");
    static inline const QString objectPath = QStringLiteral("/app/voxlet/Voxlet");

    explicit SingleInstance(const QString& lockFile, QDBusConnection bus = QDBusConnection::sessionBus());
    ~SingleInstance();

    enum class Acquired
    {
        yes,
        heldByAnother, // another Voxlet of this user runs
        impossible, // the lock file cannot be made: a folder that cannot be written, a full disk
    };
    Acquired acquire();
    // For the holder of the lock: each later start's request calls `activate` from the event loop.
    void answerActivation(std::function<void()> activate);
    // For a later start: asks the running Voxlet to come forward; false when none answered.
    bool activateRunning() const;

private:
    QLockFile m_lock;
    QDBusConnection m_bus;
    std::unique_ptr<QObject> m_activation;
};

} // namespace voxlet

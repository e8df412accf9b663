// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"

#include <QDBusConnectionInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace voxlet;

namespace {

QString ownerOfBusName(const QDBusConnection& bus)
{
    return bus.interface()->serviceOwner(SingleInstance::busName).value();
}

} // namespace

// A quitting Voxlet gives up the lock and may still take a moment to end: the next one must
// be the one that later starts reach.
TEST(SingleInstanceTest, TheBusNameGoesWithTheLockToTheNextHolder)
{
    QTemporaryDir folder;
    const QString lockFile = folder.filePath(QStringLiteral("voxlet.lock"));
    QDBusConnection ending = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("ending"));
    QDBusConnection next = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("next"));
    ASSERT_TRUE(ending.isConnected() && next.isConnected()) << "needs a session bus";
    {
        SingleInstance first(lockFile, ending);
        ASSERT_TRUE(first.acquire());
        first.answerActivation([] {});
        EXPECT_EQ(ownerOfBusName(ending), ending.baseService());
    }

    SingleInstance second(lockFile, next);
    ASSERT_TRUE(second.acquire());
    second.answerActivation([] {});
    EXPECT_EQ(ownerOfBusName(next), next.baseService());

    QDBusConnection::disconnectFromBus(QStringLiteral("ending"));
    QDBusConnection::disconnectFromBus(QStringLiteral("next"));
}

// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"
#include "tests/platform/private_bus.h"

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
// be the one that later starts reach. On a bus of its own: Voxlets started by other tests claim
// the same name on the shared one.
TEST(SingleInstanceTest, TheBusNameGoesWithTheLockToTheNextHolder)
{
    const test::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    QTemporaryDir folder;
    const QString lockFile = folder.filePath(QStringLiteral("voxlet.lock"));
    QDBusConnection ending = bus.connect(QStringLiteral("ending"));
    QDBusConnection next = bus.connect(QStringLiteral("next"));
    ASSERT_TRUE(ending.isConnected() && next.isConnected());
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

    test::PrivateBus::disconnect(QStringLiteral("ending"));
    test::PrivateBus::disconnect(QStringLiteral("next"));
}

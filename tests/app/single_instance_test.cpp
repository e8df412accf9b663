// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"
#include "tests/platform/private_bus.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace voxlet;

namespace {

// Asks the bus daemon rather than the connection, so the answer is the unique name of whichever
// connection owns busName now. It compares directly with baseService(); without an owner it is an
// empty string.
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
    // Two connections in one process have two different unique names, which lets the checks tell
    // which instance owns the bus name.
    QDBusConnection ending = bus.connect(QStringLiteral("ending"));
    QDBusConnection next = bus.connect(QStringLiteral("next"));
    ASSERT_TRUE(ending.isConnected() && next.isConnected());
    {
        // The scope destroys `first` while `ending` stays connected. A dropped connection would
        // free the name by itself and prove nothing about the handover.
        SingleInstance first(lockFile, ending);
        ASSERT_EQ(first.acquire(), SingleInstance::Acquired::yes);
        first.answerActivation([] {});
        EXPECT_EQ(ownerOfBusName(ending), ending.baseService());
    }

    SingleInstance second(lockFile, next);
    ASSERT_EQ(second.acquire(), SingleInstance::Acquired::yes);
    second.answerActivation([] {});
    EXPECT_EQ(ownerOfBusName(next), next.baseService());

    test::PrivateBus::disconnect(QStringLiteral("ending"));
    test::PrivateBus::disconnect(QStringLiteral("next"));
}

TEST(SingleInstanceTest, ALockFileThatNamesNoHolderIsStaleOnceItIsOld)
{
    QTemporaryDir folder;
    // No connection was ever opened under this name, so the object is disconnected and the
    // outcomes below rest on the lock file alone.
    const QDBusConnection noBus(QStringLiteral("no bus"));
    const struct
    {
        const char* name;
        QString lockFile;
        // Without a value the row starts with no lock file; a negative age puts the file's time in
        // the future.
        std::optional<qint64> emptyFileAgeSeconds;
        SingleInstance::Acquired expected;
    } cases[] = {
        {"nothing there", folder.filePath("first.lock"), {}, SingleInstance::Acquired::yes},
        {"left empty by a power cut", folder.filePath("cut.lock"), 3600, SingleInstance::Acquired::yes},
        {"left empty by a clock that was ahead", folder.filePath("ahead.lock"), -7200, SingleInstance::Acquired::yes},
        {"being written now", folder.filePath("now.lock"), 0, SingleInstance::Acquired::heldByAnother},
        {"in a folder that cannot be",
         folder.filePath("plain-file/voxlet.lock"),
         {},
         SingleInstance::Acquired::impossible},
    };
    // A plain file stands where the last row needs a folder, so its lock file cannot be made,
    // whatever the user's rights.
    QFile plain(folder.filePath("plain-file"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.emptyFileAgeSeconds) {
            QFile empty(row.lockFile);
            ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
            // The age is subtracted: 3600 dates the file an hour back, -7200 two hours ahead and 0
            // now.
            ASSERT_TRUE(empty.setFileTime(QDateTime::currentDateTime().addSecs(-*row.emptyFileAgeSeconds),
                                          QFileDevice::FileModificationTime));
        }
        SingleInstance instance(row.lockFile, noBus);
        EXPECT_EQ(instance.acquire(), row.expected);
    }
}
